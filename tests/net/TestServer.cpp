#include "TestServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/ListenBacklog.h"

namespace nettest {

namespace {

// A fresh self-signed certificate for 127.0.0.1 that no trust store knows.
struct SelfSigned {
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;

    SelfSigned() {
        key = EVP_RSA_gen(2048);
        certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

}  // namespace

// windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper rather than a zlib one, and
// memory level 8 is zlib's default. deflateBound sizes the buffer for the worst case, so one
// deflate call with Z_FINISH writes the whole stream, and total_out gives its length.
std::string gzipped(const std::string &text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Names are compared without case, as HTTP field names are; when several fields share a name, the
// first in multimap order wins. A missing header yields "<absent>" so tests can tell it apart from
// one sent empty.
std::string RecordedRequest::header(const std::string &name) const {
    for (const auto &[key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return "<absent>";
}

// Kept behind a pointer so the handlers and the server thread can hold references into it that
// stay valid while TestServer lives. certificate is declared before server, so the server is
// destroyed first.
struct TestServer::State {
    std::unique_ptr<SelfSigned> certificate;
    std::unique_ptr<httplib::Server> server;
    std::string scheme;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;  // guarded by mutex
};

TestServer::TestServer(Scheme scheme) : state_(std::make_unique<State>()) {
    State &state = *state_;
    if (scheme == Scheme::HttpsSelfSigned) {
        state.certificate = std::make_unique<SelfSigned>();
        state.server = std::make_unique<httplib::SSLServer>(state.certificate->certificate,
                                                            state.certificate->key);
        state.scheme = "https";
    } else {
        state.server = std::make_unique<httplib::Server>();
        state.scheme = "http";
    }
    httplib::Server &server = *state.server;
    // Enough workers for many kept-alive connections at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Closing after each answer frees the worker at once; idle kept-alive connections would
    // hold workers while hundreds of requests queue behind them.
    server.set_keep_alive_max_count(1);

    // Runs on httplib's worker threads. It builds the record without the lock and takes the lock
    // only to append, so concurrent requests wait on each other just for the push.
    auto record = [&state](const httplib::Request &request, const std::string &body) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        recorded.params.insert(request.params.begin(), request.params.end());
        recorded.headers.insert(request.headers.begin(), request.headers.end());
        recorded.body = body;
        std::lock_guard lock(state.mutex);
        state.requests.push_back(std::move(recorded));
    };
    // Serves the methods that carry a body and reads that body through the ContentReader,
    // appending every piece to one string.
    auto echo = [record](const httplib::Request &request, httplib::Response &response,
                         const httplib::ContentReader &reader) {
        std::string body;
        auto append = [&](const char *data, size_t length) {
            body.append(data, length);
            return true;
        };
        // For multipart, the part handler runs once per part before that part's content reaches
        // append, which yields the bracketed header followed by the content.
        if (request.is_multipart_form_data()) {
            // httplib takes the parts apart; the body records each as "[name|file|type]content".
            reader(
                [&](const httplib::MultipartFormData &part) {
                    body += "[" + part.name + "|" + part.filename + "|" + part.content_type + "]";
                    return true;
                },
                append);
        } else {
            reader(append);
        }
        // Recording comes before the answer is set, so the request is already in the list when the
        // client receives "ok".
        record(request, body);
        response.set_content("ok", "text/plain");
    };
    // GET, DELETE and OPTIONS record an empty body.
    auto echoWithoutBody = [record](const httplib::Request &request, httplib::Response &response) {
        record(request, "");
        response.set_content("ok", "text/plain");
    };
    server.Get("/echo", echoWithoutBody);
    server.Delete("/echo", echoWithoutBody);
    server.Options("/echo", echoWithoutBody);
    server.Post("/echo", echo);
    server.Put("/echo", echo);
    server.Patch("/echo", echo);

    server.Get("/gzip", [](const httplib::Request &, httplib::Response &response) {
        // Not a text type: httplib would gzip a text body a second time.
        response.set_content(gzipped("decoded text"), "application/octet-stream");
        response.set_header("Content-Encoding", "GZip");
    });
    server.Get("/cookies", [](const httplib::Request &, httplib::Response &response) {
        // Response headers are a multimap, so the second set_header adds a field rather than
        // replacing the first.
        response.set_header("Set-Cookie", "bid=\"abc\"; path=/");
        response.set_header("Set-Cookie", "dbcl2=\"42:xyz\"; path=/");
        response.set_content("ok", "text/plain");
    });
    server.Get("/redirect", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/echo");
    });
    // Every request to /loop answers 302 to /loop again, so a client that follows redirects never
    // reaches a final answer.
    server.Get("/loop", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/loop");
    });
    server.Get("/status/404", [](const httplib::Request &, httplib::Response &response) {
        response.status = 404;
        response.set_content("missing", "text/plain");
    });
    server.Get("/not-utf8", [](const httplib::Request &, httplib::Response &response) {
        // The last byte, 0xE9, has no continuation bytes after it, so the body is not valid UTF-8.
        response.set_content(std::string("caf\xE9", 4), "text/plain");
    });
    server.Get("/json", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"r":0,"song":[{"title":"a"}]})", "application/json");
    });
    // Sleeping before the provider is set delays the whole header by 300 ms. The provider's first
    // call writes "first" and, 100 ms later, "second"; its next call, at offset 11, ends the
    // chunked body.
    server.Get("/slow-header", [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.set_chunked_content_provider(
            "text/plain", [](size_t offset, httplib::DataSink &sink) {
                if (offset == 0) {
                    sink.write("first", 5);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    sink.write("second", 6);
                } else {
                    sink.done();
                }
                return true;
            });
    });
    // The regex captures the decimal size, and httplib calls the provider with the bytes still
    // due. Each call writes at most 64 KiB of 'x' from one shared block, so offset is not needed:
    // /bytes/100000 goes out as 65536 then 34464 bytes.
    server.Get(R"(/bytes/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        size_t size = std::stoull(request.matches[1]);
        response.set_content_provider(size, "application/octet-stream",
                                      [](size_t offset, size_t length, httplib::DataSink &sink) {
                                          static const std::string block(64 * 1024, 'x');
                                          (void)offset;
                                          return sink.write(block.data(),
                                                            std::min(length, block.size()));
                                      });
    });
    server.Get("/slow", [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        response.set_content("ok", "text/plain");
    });
    server.Get("/trickle", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                // offset counts the bytes written so far, so one byte per call after 100 ms gives
                // 25 bytes in about 2.5 s.
                if (offset >= 25) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return sink.write("t", 1);
            });
    });
    server.Get("/drip", [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                // The stop test is offset > 600, so offsets 0 to 600 each write one byte: 601
                // bytes, 50 ms apart, about 30 s in all.
                if (offset > 600) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return sink.write("d", 1);
            });
    });

    // The system picks a free port, which bind_to_any_port returns; a non-positive value means
    // binding failed.
    state.port = server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) {
        throw std::runtime_error("test server cannot bind");
    }
    testsupport::widenListenBacklog(state.port);
    // listen_after_bind blocks in its accept loop until stop(). The server reference stays valid
    // because State owns the server for TestServer's whole lifetime.
    state.thread = std::thread([&server] { server.listen_after_bind(); });
}

TestServer::~TestServer() {
    // stop() makes listen_after_bind return; joining before it would block forever.
    state_->server->stop();
    state_->thread.join();
}

std::string TestServer::url(const std::string &path) const {
    return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port) + path;
}

// Returns a copy taken under the lock, so the caller can read it while handlers keep appending.
std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Polls up to 200 times, 10 ms apart (about 2 s), and releases the lock before each sleep so
// handlers can append. If no request has been recorded by then, it returns a RecordedRequest with
// every field empty.
RecordedRequest TestServer::lastRequest() const {
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->requests.empty()) {
                return state_->requests.back();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace nettest
