/*
 * Gives every operation its number and builds each kind's Create. Each constructor draws a number
 * from one atomic counter, and Renumber draws again. Each Create makes the operation with
 * make_shared, fills its fields, and returns it as the base handle.
 */
#include "framework/OWOperations.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<uint32_t> GOperationCounter{0};

uint32_t NextOperationID() {
  // The counter starts at 0 and the new value is returned, so the first operation gets 1. Relaxed
  // order is enough because only distinct numbers matter and no other memory is published through
  // them.
  return GOperationCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

TOWNotifyOperation::TOWNotifyOperation() : FOperationID(NextOperationID()) {}

void TOWNotifyOperation::Renumber() {
  FOperationID = NextOperationID();
}

IOWNotifyOperation TOWStartSampleRateOperation::Create(double sampleRate) {
  auto op = std::make_shared<TOWStartSampleRateOperation>();
  op->SampleRate = sampleRate;
  // Filled twice so a handler that tests for TOWStartRateOperation reads the same rate.
  op->Rate = sampleRate;
  return op;
}

IOWNotifyOperation TOWClockOperation::Create(int32_t samples) {
  auto op = std::make_shared<TOWClockOperation>();
  op->Samples = samples;
  return op;
}

IOWNotifyOperation TOWSuppliedBufferOperation::Create(ISLDataPtr buffer) {
  auto op = std::make_shared<TOWSuppliedBufferOperation>();
  const ISLDataBuffer* dataBuffer = buffer ? buffer->AsDataBuffer() : nullptr;
  // A null buffer, or one that is no data buffer, counts as 1; a data buffer whose GetSize is 512
  // gives 512.
  op->Samples = dataBuffer ? static_cast<int32_t>(dataBuffer->GetSize()) : 1;
  op->Value = std::move(buffer);
  return op;
}

IOWNotifyOperation TOWPumpRequestOperation::Create() {
  return std::make_shared<TOWPumpRequestOperation>();
}

IOWNotifyOperation TOWPumpRequestOperation::CreateEx(const void* pump, TOWPumpType pumpType,
                                                     uint32_t pumpPriority, double desiredRate) {
  auto op = std::make_shared<TOWPumpRequestOperation>();
  op->Pump = pump;
  op->PumpType = pumpType;
  op->PumpPriority = pumpPriority;
  op->DesiredRate = desiredRate;
  return op;
}

IOWNotifyOperation TOWStartPumpOperation::Create(const void* pump) {
  auto op = std::make_shared<TOWStartPumpOperation>();
  op->Pump = pump;
  return op;
}

IOWNotifyOperation TOWMasterPumpOperation::Create(const void* pump) {
  auto op = std::make_shared<TOWMasterPumpOperation>();
  op->Pump = pump;
  return op;
}

IOWNotifyOperation TOWClockNeededOperation::Create(bool enabled) {
  auto op = std::make_shared<TOWClockNeededOperation>();
  op->Enabled = enabled;
  return op;
}
