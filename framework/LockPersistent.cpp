/*
 * Builds a settings object on a copy of the owner's lock, or on a fresh lock, carrying its own
 * change procedure. Assign wraps the virtual AssignProperties chain in one write section.
 */
#include "framework/LockPersistent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "framework/Exceptions.h"

TLockPersistent::TLockPersistent(const TOnCreated& onCreated, void* ownerProperty,
                                 const IChangeNotifyLockPtr& lock, TOnChange onChange)
    : FLock(lock ? lock->MakeCopy(std::move(onChange)) : TChangeNotifyLock::Create(std::move(onChange))),
      FOwner(ownerProperty) {
  if (onCreated) onCreated(*this);
}

void TLockPersistent::Assign(const TLockPersistent& source) {
  auto section = FLock->WriteLock();
  if (!AssignProperties(source))
    throw EConvertError("Cannot assign a " + ClassNameOf(source) + " to a " + ClassNameOf(*this) + ".");
}

bool TLockPersistent::AssignProperties(const TLockPersistent&) {
  return false;
}

std::string ClassNameOf(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // Falls back to the raw type name when demangling fails.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}
