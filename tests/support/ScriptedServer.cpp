/*
 * Runs a loopback TCP listener whose acceptor thread polls for connections and hands each one to a
 * new worker thread. The worker reads up to the end of the request head and then runs the script.
 * The destructor clears running_ and shuts the listening socket down, so the acceptor loop ends,
 * then joins it and every worker. A script that never returns therefore blocks destruction.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

int listenOnLoopback(int *port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-initialised address has port 0, so the system picks a free port, which getsockname
    // then reads back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        ::listen(fd, 128) < 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
    listenFd_ = listenOnLoopback(&port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    running_ = false;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    // The acceptor is already joined here, so no worker can be added while the list is walked.
    std::lock_guard lock(mutex_);
    for (auto &worker : workers_) {
        worker.join();
    }
}

std::string ScriptedServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool ScriptedServer::writeAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; partial sends
        // loop on the rest.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

void ScriptedServer::acceptLoop() {
    while (running_) {
        pollfd poller{listenFd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the loop takes to notice running_ cleared.
        if (::poll(&poller, 1, 50) <= 0) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counted on accept, even if the client closes before sending a whole head.
        ++connections_;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            std::string head;
            char buffer[4096];
            // Reads until the blank line that ends the head; bytes past it from the same read stay
            // in head and reach the script.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                head.append(buffer, static_cast<size_t>(n));
            }
            script_(fd, head);
            ::close(fd);
        });
    }
}

// Nothing holds the port once it is closed, so another socket may take it later.
int unusedPort() {
    int port = 0;
    int fd = listenOnLoopback(&port);
    ::close(fd);
    return port;
}

}  // namespace testsupport
