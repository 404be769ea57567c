#include "manager/app/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/ui/screen_text.h"

namespace ketravo {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "ok\n";
// A starting copy holds the lock a moment before it listens.
constexpr std::chrono::milliseconds kConnectFor{1000};
constexpr int kReplyWaitMs = 2000;
// A caller that connects and says nothing is dropped after this.
constexpr int kCallerTimeoutMs = 2000;
constexpr int kMaxCallers = 16;

// The data folder under Ketravo's own name ($XDG_DATA_HOME/ketravo) is for the user alone: it
// holds the certificate store's private keys. A folder that $KETRAVO_HOME names may be anything
// (a home folder, one shared on purpose) and keeps its rights.
bool IsOwnDataFolder(const QString& folder) {
  if (!qEnvironmentVariableIsEmpty("KETRAVO_HOME")) return false;
  std::optional<std::string> data = platform::DataDirectory();
  return data && platform::ui::FromGbk(*data) == folder;
}

// Makes the folder (and every missing one above it) with mode 0700; Ketravo's own data folder is
// made the user's alone when it exists with wider rights. False when it is no folder.
bool MakePrivateFolder(const QString& folder) {
  if (!platform::ui::IsGbkText(folder) || !platform::MakeFolders(platform::ui::ToGbk(folder))) return false;
  if (!IsOwnDataFolder(folder)) return true;
  const QByteArray path = QFile::encodeName(folder);
  struct stat st;
  if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077))
    ::chmod(path.constData(), st.st_mode & 07700);
  return true;
}

}  // namespace

SingleInstance::SingleInstance(QString folder)
    : folder_(std::move(folder)), lock_(QDir(folder_).filePath(QStringLiteral("ketravo.lock"))) {
  lock_.setStaleLockTime(0);  // stale only when its process is gone, never by age
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

QString SingleInstance::DefaultFolder() {
  std::optional<std::string> folder = platform::RuntimeDirectory();
  if (!folder) folder = platform::DataDirectory();
  return folder ? platform::ui::FromGbk(*folder) : QString();
}

QString SingleInstance::lockPath() const { return QDir(folder_).filePath(QStringLiteral("ketravo.lock")); }
QString SingleInstance::socketPath() const { return QDir(folder_).filePath(QStringLiteral("ketravo.socket")); }

SingleInstance::Outcome SingleInstance::Start() {
  if (folder_.isEmpty()) {
    error_ = QString::fromUtf8("找不到存放锁文件的文件夹（XDG_RUNTIME_DIR 与数据文件夹都不可用）");
    return Outcome::Failed;
  }
  if (!MakePrivateFolder(folder_)) {
    error_ = QString::fromUtf8("无法创建文件夹 %1").arg(folder_);
    return Outcome::Failed;
  }
  if (lock_.tryLock(0)) {
    // Made readable by everyone (less the umask); it names this user's process and machine.
    QFile::setPermissions(lockPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Listen();
    return Outcome::First;
  }
  if (lock_.error() != QLockFile::LockFailedError) {
    error_ = QString::fromUtf8("无法创建锁文件 %1").arg(lockPath());
    return Outcome::Failed;
  }
  return AskToShow() ? Outcome::OtherShown : Outcome::OtherSilent;
}

bool SingleInstance::Listen() {
  // The lock is ours, so a socket file here is left over from a run that ended without removing it.
  QLocalServer::removeServer(socketPath());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxCallers);
  if (!server_->listen(socketPath())) {
    // Still the running copy; later starts then end without showing it.
    error_ = QString::fromUtf8("无法监听 %1：%2").arg(socketPath(), server_->errorString());
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { Serve(); });
  return true;
}

void SingleInstance::Serve() {
  while (QLocalSocket* caller = server_->nextPendingConnection()) {
    caller->setParent(server_.get());
    if (server_->findChildren<QLocalSocket*>().size() > kMaxCallers) {
      caller->abort();
      caller->deleteLater();
      continue;
    }
    QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
    QTimer::singleShot(kCallerTimeoutMs, caller, [caller] {
      caller->abort();
      caller->deleteLater();
    });
    QObject::connect(caller, &QLocalSocket::readyRead, caller, [this, caller] {
      if (!caller->canReadLine()) {
        if (caller->bytesAvailable() > 64) caller->abort();
        return;
      }
      QByteArray line = caller->readLine(64);
      if (line == kShowRequest) {
        if (onShow_) onShow_();
        caller->write(kShownReply);
      }
      caller->disconnectFromServer();
    });
  }
}

bool SingleInstance::AskToShow() {
  QDeadlineTimer connectDeadline(kConnectFor);
  QLocalSocket socket;
  while (true) {
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(100)) break;
    socket.abort();
    if (connectDeadline.hasExpired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kReplyWaitMs)) return false;
  QDeadlineTimer replyDeadline(kReplyWaitMs);
  while (!socket.canReadLine()) {
    if (replyDeadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(replyDeadline.remainingTime())))
      return false;
  }
  return socket.readLine(64) == kShownReply;
}

}  // namespace ketravo
