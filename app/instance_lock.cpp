/*
 * Acquire takes a non-blocking flock on one path and, once it holds it, listens on a socket beside
 * it. NotifyRunning sends one byte to that socket, and the holder's event loop turns it into
 * ActivationRequested. Both processes must use the same directory and name, as these form the two
 * paths where they meet.
 */
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace lumoxa {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kActivateRequest = 'A';

}  // namespace

InstanceLock::InstanceLock(const QString& directory, const QString& name, QObject* parent)
    : QObject(parent), m_directory(directory), m_name(name) {
  if (m_directory.isEmpty()) {
    m_directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  }
  if (m_directory.isEmpty()) {
    m_directory = QDir::tempPath();
  }
}

InstanceLock::~InstanceLock() {
  // The server closes while the lock is still held, so its socket file is gone before another
  // process can lock and listen there.
  if (m_server != nullptr) {
    m_server->close();
  }
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

QString InstanceLock::LockPath() const { return m_directory + "/" + m_name + ".lock"; }

QString InstanceLock::SocketPath() const { return m_directory + "/" + m_name + ".socket"; }

bool InstanceLock::Acquire() {
  // A second open would get its own file description, and flock would then conflict with the lock
  // this object already holds.
  if (m_fd >= 0) {
    return true;
  }
  const QByteArray path = QFile::encodeName(LockPath());
  // O_CLOEXEC keeps the descriptor out of executed child programs, which could otherwise hold the
  // lock after this process ends.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return true;  // no lock can be had: run rather than refuse to start
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  // Under the lock a socket file left by a killed instance is only a leftover.
  QLocalServer::removeServer(SocketPath());
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->readAll().contains(kActivateRequest)) {
          emit ActivationRequested();
        }
        socket->disconnectFromServer();
      });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  m_server->listen(SocketPath());
  return true;
}

bool InstanceLock::NotifyRunning() const {
  QLocalSocket socket;
  socket.connectToServer(SocketPath());
  if (!socket.waitForConnected(kConnectTimeoutMs)) {
    return false;
  }
  socket.write(&kActivateRequest, 1);
  // The write is only buffered until here; waiting sends it without an event loop.
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

}  // namespace lumoxa
