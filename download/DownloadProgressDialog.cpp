#include "download/DownloadProgressDialog.h"

#include <pthread.h>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <thread>

namespace {

// The bar counts in thousandths of the file, so files above 2 GiB fit its int range.
constexpr int kBarSteps = 1000;

}  // namespace

TDownloadProgressDialog::TDownloadProgressDialog(QWidget* Parent, TDownloadProgress& Progress)
    : QDialog(Parent), FProgress(Progress) {
  setObjectName(QStringLiteral("DownloadProgress"));
  setWindowTitle(QStringLiteral("Download"));
  setWindowModality(Parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  FFile = new QLabel(this);
  FFile->setObjectName(QStringLiteral("lFile"));
  FBytes = new QLabel(this);
  FBytes->setObjectName(QStringLiteral("lBytes"));
  FBar = new QProgressBar(this);
  FBar->setObjectName(QStringLiteral("pbFile"));
  FBar->setRange(0, 0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  FCancel = buttons->button(QDialogButtonBox::Cancel);
  FCancel->setObjectName(QStringLiteral("btnCancel"));
  FCancel->setText(QStringLiteral("Abbrechen"));
  connect(FCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FFile);
  layout->addWidget(FBytes);
  layout->addWidget(FBar);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

void TDownloadProgressDialog::reject() {
  Cancel();
}

void TDownloadProgressDialog::Cancel() {
  FProgress.Cancel();
  FCancel->setEnabled(false);
  FCancel->setText(QStringLiteral("Wird abgebrochen …"));
}

void TDownloadProgressDialog::ShowProgress() {
  const TDownloadProgress::TSnapshot state = FProgress.Snapshot();
  FFile->setText(state.File);
  const QLocale locale;
  if (state.Size > 0) {
    FBytes->setText(QStringLiteral("%1 von %2")
                        .arg(locale.formattedDataSize(state.Received), locale.formattedDataSize(state.Size)));
    FBar->setRange(0, kBarSteps);
    FBar->setValue(static_cast<int>(std::min(state.Received, state.Size) * kBarSteps / state.Size));
  } else {
    FBytes->setText(locale.formattedDataSize(state.Received));
    FBar->setRange(0, 0);
  }
}

void TDownloadProgressDialog::Run(QWidget* Parent, const TJob& Job) {
  TDownloadProgress progress;
  TDownloadProgressDialog dialog(Parent, progress);
  QEventLoop loop;
  QTimer update;
  connect(&update, &QTimer::timeout, &dialog, [&dialog] { dialog.ShowProgress(); });
  update.start(kUpdateMs);
  dialog.ShowProgress();
  dialog.show();
  std::exception_ptr failure;
  // The job's end reaches the loop as a queued call, which the loop runs even when it was queued
  // before exec started. Nothing between the thread's start and its join raises, and the loop and
  // the dialog outlive it.
  std::thread fetch([&] {
    pthread_setname_np(pthread_self(), "download-fetch");
    try {
      Job(progress);
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop also ends when the application quits; the fetches stop then too. After the job's end
  // this changes nothing.
  progress.Cancel();
  fetch.join();
  if (failure) std::rethrow_exception(failure);
}
