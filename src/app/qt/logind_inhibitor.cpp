#include "app/qt/logind_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include "shell/run_watch.h"

namespace tav {
namespace {
// logind answers at once when it runs; a bus that passes the question on to
// nobody answers with an error after this.
constexpr int kAnswerTimeoutMs = 10000;
}  // namespace

LogindInhibitor::LogindInhibitor(const QDBusConnection& bus) : bus_(bus) {}

LogindInhibitor::~LogindInhibitor() {
  delete pending_;
  if (fd_ >= 0) ::close(fd_);
}

void LogindInhibitor::UseBus(const QDBusConnection& bus) { bus_ = bus; }

void LogindInhibitor::SetHeld(bool held) {
  wanted_ = held;
  if (!held) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;  // an answer still to come is let go when it comes
  }
  if (fd_ >= 0 || pending_ != nullptr || !bus_.isConnected()) return;
  QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                    QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("Inhibit"));
  ask << QStringLiteral("sleep:shutdown") << QStringLiteral("ta-verup") << QString::fromUtf8(kRunUnderWayReason)
      << QStringLiteral("block");
  pending_ = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kAnswerTimeoutMs));
  QObject::connect(pending_, &QDBusPendingCallWatcher::finished, [this](QDBusPendingCallWatcher* w) { Answered(w); });
}

void LogindInhibitor::Answered(QDBusPendingCallWatcher* watcher) {
  watcher->deleteLater();
  if (watcher == pending_) pending_ = nullptr;
  const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
  if (reply.isError() || !reply.value().isValid()) return;  // no logind: nothing held
  const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  if (wanted_ && fd_ < 0) {
    fd_ = fd;
    return;
  }
  ::close(fd);  // the run ended meanwhile
}

}  // namespace tav
