/*
 * Lets a second copy of the program ask the running one to come forward, over a local socket.
 * Listen takes connections through the event loop, reads one line from each and runs the callback
 * if it equals kRaiseRequest. AskRunningCopyToRaise sends that request and blocks while doing so.
 */
#include "app/qt/instance_beacon.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>

#include <vector>

#include "app/qt/single_instance.h"

namespace tav {
namespace {

// Sockets of earlier requests; deleted outside their own signal handlers.
std::vector<QPointer<QLocalSocket>> g_done;

// Called when a new connection arrives. Sockets still connected stay for a later pass, and entries
// whose socket was deleted elsewhere go too.
void BuryDone() {
  for (auto& s : g_done)
    if (s && s->state() == QLocalSocket::UnconnectedState) delete s.data();
  std::erase_if(g_done, [](const QPointer<QLocalSocket>& s) { return s.isNull(); });
}

}  // namespace

InstanceBeacon::InstanceBeacon() = default;

InstanceBeacon::~InstanceBeacon() {
  if (server_) server_->close();
}

bool InstanceBeacon::Listen(const QString& path, std::function<void()> on_raise) {
  on_raise_ = std::move(on_raise);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A leftover socket file would make listen() fail.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    BuryDone();
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      auto handle = [this, s] {
        // Reached from readyRead and by the direct call, so the mark keeps a socket from being
        // answered twice. An incomplete line waits for more data.
        if (!s->property("answered").toBool() && s->canReadLine()) {
          const QByteArray line = s->readLine();
          s->setProperty("answered", true);
          if (line == QByteArray(kRaiseRequest)) {
            ++requests_;
            if (on_raise_) on_raise_();
          }
          s->disconnectFromServer();
        }
      };
      QObject::connect(s, &QLocalSocket::readyRead, server_.get(), handle);
      g_done.emplace_back(s);
      handle();  // the request may be here already
    }
  });
  return true;
}

// True means the bytes were written, not that the window was raised. Each of the three waits has
// its own timeout_ms.
bool AskRunningCopyToRaise(const QString& path, int timeout_ms) {
  QLocalSocket s;
  s.connectToServer(path);
  if (!s.waitForConnected(timeout_ms)) return false;
  s.write(kRaiseRequest);
  const bool sent = s.waitForBytesWritten(timeout_ms);
  s.disconnectFromServer();
  if (s.state() != QLocalSocket::UnconnectedState) s.waitForDisconnected(timeout_ms);
  return sent;
}

}  // namespace tav
