#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace platform {

namespace {

constexpr const char *kSocketName = "orvella.socket";
// More at once is no secondary process starting up but someone flooding the socket.
constexpr size_t kMaxConnections = 16;
// A primary that holds the lock may still be on its way to listening.
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr auto kSendTimeLimit = std::chrono::seconds(5);

Error systemError(const std::string &what) {
    return Error{what + ": " + std::strerror(errno)};
}

bool isOwnDirectory(const struct stat &info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

Result<sockaddr_un> socketAddress(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return Error{"the socket path \"" + path + "\" is empty or too long for a Unix socket"};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

Result<std::string> SingleInstance::defaultSocketPath() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && isOwnDirectory(info)) {
        return std::string(runtime) + "/" + kSocketName;
    }
    const char *temporary = std::getenv("TMPDIR");
    const std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    const std::string folder = base + "/orvella-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return systemError("cannot make " + folder);
    }
    // Anyone may have made it first in a shared /tmp: only a folder of ours that nobody else may
    // enter keeps other users away from the socket.
    if (::lstat(folder.c_str(), &info) != 0 || !isOwnDirectory(info) || (info.st_mode & 077) != 0) {
        return Error{folder + " is not a folder private to this user"};
    }
    return folder + "/" + kSocketName;
}

SingleInstance::SingleInstance(std::string socketPath, RunLoop &loop)
    : socketPath_(std::move(socketPath)), loop_(loop) {}

SingleInstance::~SingleInstance() {
    while (!connections_.empty()) {
        closeConnection(connections_.begin()->first);
    }
    if (listenFd_ >= 0) {
        loop_.removeFdSource(listenSource_);
        ::close(listenFd_);
        // Removed while the lock is still held, so it can only be our own socket.
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

Result<SingleInstance::Role> SingleInstance::start(const std::vector<std::string> &lines,
                                                   LineHandler handler) {
    auto address = socketAddress(socketPath_);
    if (!address.ok()) {
        return Error{address.error()};
    }
    // The lock, not the socket file, says who is primary: the kernel drops it when a process
    // dies, so a crashed run leaves nothing that looks alive, and two processes starting at once
    // cannot both win.
    const std::string lockPath = socketPath_ + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        return systemError("cannot open " + lockPath);
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        handler_ = std::move(handler);
        auto role = listen();
        if (!role.ok()) {
            // Later processes must not wait for a primary that will never listen.
            ::close(lockFd_);
            lockFd_ = -1;
        }
        return role;
    }
    const int lockError = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (lockError != EWOULDBLOCK) {
        errno = lockError;
        return systemError("cannot lock " + lockPath);
    }
    auto sent = send(lines);
    if (!sent.ok()) {
        return Error{sent.error()};
    }
    return Role::Secondary;
}

Result<SingleInstance::Role> SingleInstance::listen() {
    sockaddr_un address = socketAddress(socketPath_).value();
    ::unlink(socketPath_.c_str());  // a crashed primary's socket; nobody listens on it
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        return systemError("cannot make a socket");
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
        Error error = systemError("cannot listen on " + socketPath_);
        ::close(listenFd_);
        listenFd_ = -1;
        return error;
    }
    auto source =
        loop_.addFdSource(listenFd_, RunLoop::kReadable, [this](uint32_t) { acceptConnections(); });
    if (!source.ok()) {
        ::close(listenFd_);
        listenFd_ = -1;
        return Error{source.error()};
    }
    listenSource_ = source.value();
    return Role::Primary;
}

Status SingleInstance::send(const std::vector<std::string> &lines) {
    std::string message;
    for (const std::string &line : lines) {
        if (line.size() > kMaxLineBytes || line.find('\n') != std::string::npos) {
            return Error{"cannot hand over \"" + line.substr(0, 64) +
                         "\": longer than 8 KiB or more than one line"};
        }
        message += line + "\n";
    }
    const sockaddr_un address = socketAddress(socketPath_).value();
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return systemError("cannot make a socket");
        }
        // Bounds connect (a full backlog) and the writes (a primary that stopped reading).
        timeval limit{kSendTimeLimit.count(), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            const int connectError = errno;
            ::close(fd);
            const bool starting = connectError == ENOENT || connectError == ECONNREFUSED;
            if (!starting || std::chrono::steady_clock::now() >= deadline) {
                errno = connectError;
                return systemError("the running Orvella does not answer on " + socketPath_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Lines written before close() stay readable for the primary after we are gone.
        size_t written = 0;
        while (written < message.size()) {
            ssize_t n =
                ::send(fd, message.data() + written, message.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                Error error = systemError("cannot hand over to the running Orvella");
                ::close(fd);
                return error;
            }
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        return success();
    }
}

void SingleInstance::acceptConnections() {
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN, or a peer that went away before we got to it
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool sameUser =
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
        if (!sameUser || connections_.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto source =
            loop_.addFdSource(fd, RunLoop::kReadable, [this, fd](uint32_t) { readConnection(fd); });
        if (!source.ok()) {
            ::close(fd);
            continue;
        }
        Connection &connection = connections_[fd];
        connection.source = source.value();
        // A peer that connects and never finishes must not keep its slot for ever.
        connection.timeLimit =
            loop_.addTimer(kConnectionTimeLimit, {}, [this, fd] { closeConnection(fd); });
    }
}

void SingleInstance::readConnection(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    std::string &pending = found->second.pending;
    std::vector<std::string> lines;
    bool done = false;
    // Bounded, so one chatty peer cannot hold the loop; the rest waits for the next pass.
    for (int reads = 0; reads < 16 && !done; ++reads) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            done = true;  // the end, or an error; an unfinished last line is dropped
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end - start > kMaxLineBytes) {
                done = true;
                break;
            }
            lines.emplace_back(pending, start, end - start);
        }
        pending.erase(0, start);
        if (pending.size() > kMaxLineBytes) {
            done = true;  // an over-long line: it and the rest of the connection are dropped
        }
    }
    if (done) {
        closeConnection(fd);
    }
    // Last, with our own state settled: the handler may run a nested loop.
    for (const std::string &line : lines) {
        handler_(line);
    }
}

void SingleInstance::closeConnection(int fd) {
    auto found = connections_.find(fd);
    if (found == connections_.end()) {
        return;
    }
    loop_.removeFdSource(found->second.source);
    loop_.cancelTimer(found->second.timeLimit);
    ::close(fd);
    connections_.erase(found);
}

}  // namespace platform
