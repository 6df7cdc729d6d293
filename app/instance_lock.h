#pragma once
// One viewer per user: a lock file in the user's runtime directory, held with
// flock for the life of the process (the kernel drops it when the process
// dies, so a killed instance leaves nothing that blocks the next start), and
// a local socket through which a second start asks the first to come to the
// front.

#include <QObject>
#include <QString>

class QLocalServer;

namespace lumoxa {

class InstanceLock : public QObject {
  Q_OBJECT
 public:
  // directory: where the lock and the socket live; empty = the user's
  // runtime directory. name: their base name ("LumoxaView").
  InstanceLock(const QString& directory, const QString& name, QObject* parent = nullptr);
  ~InstanceLock() override;

  // True when this process is now the only instance (it then listens for
  // later starts); false when another instance holds the lock.
  bool Acquire();
  // Tells the running instance that another start happened; false when no
  // instance answers.
  bool NotifyRunning() const;

  QString LockPath() const;
  QString SocketPath() const;

 signals:
  // A later start asked to bring the first window to the front.
  void ActivationRequested();

 private:
  QString m_directory;
  QString m_name;
  int m_fd = -1;
  QLocalServer* m_server = nullptr;
};

}  // namespace lumoxa
