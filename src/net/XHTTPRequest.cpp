/*
 * Implements a reference-counted HTTP request driven by curl. The caller sets headers, parameters
 * and files, then start() builds the curl transfer once and hands it, with an extra reference, to
 * the network controller. curl's header, write and progress callbacks then feed the header parser,
 * the optional gzip inflater and either the body buffer or the data block. transferDidEnd settles
 * success or failure, preferring the request's own failure reason over curl's. Progress and
 * completion blocks are posted to the main run loop, each holding a reference until it has run,
 * and every callback and block checks the cancellation flag.
 */
#include "net/XHTTPRequest.h"

#include <strings.h>
#include <algorithm>
#include <charconv>

#include "json/XJSONMutableDictionary.h"
#include "json/XJSONString.h"
#include "json/xjson.h"
#include "net/Base64.h"
#include "net/UserAgent.h"
#include "net/XNetworkController.h"

namespace {

constexpr long kMaxRedirects = 16;
constexpr std::chrono::milliseconds kUploadProgressInterval{500};
// curl reads into one buffer per transfer, sized before the length is known: 64 KiB keeps
// large downloads at full speed (curl's 16 KiB default costs about a fifth of the throughput).
constexpr long kReceiveBufferBytes = 64 * 1024;

// The sizes are compared first, so strncasecmp compares exactly a.size() bytes of both views and
// never reads past either.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

// Replaces the value of the first field whose name matches without regard to case, keeping that
// field's position and name spelling; otherwise it appends. A later setting of the same header
// therefore wins over an earlier one.
void setField(std::vector<XHTTPRequest::HeaderField> &fields, std::string_view name,
              std::string_view value) {
    for (auto &field : fields) {
        if (equalsIgnoringCase(field.name, name)) {
            field.value = value;
            return;
        }
    }
    fields.push_back({std::string(name), std::string(value)});
}

// A header line for curl. CR and LF never reach the wire: a value built from outside data must
// not be able to add header lines of its own.
std::string headerLine(const XHTTPRequest::HeaderField &field) {
    std::string line;
    for (char c : field.name) {
        // Colons are removed from the name, since a colon in the name would end the name early on
        // the wire.
        if (c != '\r' && c != '\n' && c != ':') {
            line += c;
        }
    }
    if (field.value.empty()) {
        line += ';';  // curl's spelling of a header with an empty value
        return line;
    }
    line += ": ";
    for (char c : field.value) {
        // Line breaks in the value become spaces rather than being dropped, so words on either
        // side stay apart.
        line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return line;
}

// "scheme://host[:port]" of a URL, in lower case and without user information; only groups
// transfers, so "http://h" and "http://h:80" may count as two servers.
std::string hostKeyOf(std::string_view url) {
    size_t schemeEnd = url.find("://");
    // Without "://", the authority is taken from the start of the URL up to the first '/', '?' or
    // '#'.
    size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    size_t end = url.find_first_of("/?#", authority);
    std::string_view host =
        url.substr(authority, end == std::string_view::npos ? url.npos : end - authority);
    size_t at = host.rfind('@');
    if (at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    std::string key(url.substr(0, authority));
    key += host;
    for (char &c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// Rejects lead bytes 0x80 to 0xC1 and above 0xF4, truncated sequences, bad continuation bytes,
// overlong three- and four-byte forms, surrogates, and code points past 0x10FFFF.
bool isValidUTF8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t codePoint;
        // For example, "é" is C3 A9: length 2, codePoint starts at 0x03, then 0x03 << 6 | 0x29 =
        // 0xE9.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
            codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
        }
        // Two-byte overlongs are already excluded by the 0xC2 lower bound, so only three- and
        // four-byte forms need this check; E0 80 80 yields 0 and fails.
        bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

// The request lives on the heap because release() ends its life with delete this.
XHTTPRequest *XHTTPRequest::create(std::string_view url) {
    return new XHTTPRequest(url);
}

XHTTPRequest::XHTTPRequest(std::string_view url) : url_(url) {}

// The upload timer's callback reads easy_, so the timer is cancelled before the handle is freed.
XHTTPRequest::~XHTTPRequest() {
    stopUploadTimer();
    if (easy_) {
        curl_easy_cleanup(easy_);
    }
    curl_slist_free_all(headerList_);
}

void XHTTPRequest::release() {
    // fetch_sub returns the old count, so 1 means this was the last reference. acq_rel makes the
    // other holders' earlier writes visible before the delete.
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

// Matching ignores case. headers_ is applied last in buildTransfer, so it overrides User-Agent,
// Content-Type, Content-Length and the other defaults.
void XHTTPRequest::setHeader(std::string_view name, std::string_view value) {
    setField(headers_, name, value);
}

void XHTTPRequest::setQueryParameter(std::string_view name, std::string_view value) {
    queryParameters_.set(name, value);
}

void XHTTPRequest::setBodyParameter(std::string_view name, std::string_view value) {
    bodyParameters_.set(name, value);
}

// Files stay in the order added and become multipart parts in that order. An empty type or name
// gets a default, so each part always carries both headers.
void XHTTPRequest::addFile(std::string_view key, std::string_view data,
                           std::string_view contentType, std::string_view fileName) {
    files_.push_back({std::string(key), std::string(data),
                      contentType.empty() ? "application/octet-stream" : std::string(contentType),
                      fileName.empty() ? "file" : std::string(fileName)});
}

// nullopt falls back to defaultUserAgent(); an empty string is kept and sent as an empty header.
void XHTTPRequest::setUserAgent(std::optional<std::string_view> userAgent) {
    if (userAgent) {
        userAgent_ = std::string(*userAgent);
    } else {
        userAgent_.reset();
    }
}

// This goes through setHeader, so a later setHeader("Authorization", ...) replaces it, and the
// reverse. User "a" with password "b" gives "Basic YTpi".
void XHTTPRequest::setBasicAuthentication(std::string_view user, std::string_view password) {
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    setHeader("Authorization", "Basic " + net::base64Encode(credentials));
}

// Returns the first matching field; the view points into the stored response headers, which are
// captured once.
std::optional<std::string_view> XHTTPRequest::responseHeader(std::string_view name) const {
    for (const auto &field : responseHeaders_) {
        if (equalsIgnoringCase(field.name, name)) {
            return field.value;
        }
    }
    return std::nullopt;
}

// Returns every value of a repeated field, such as each Set-Cookie, in arrival order.
std::vector<std::string_view> XHTTPRequest::responseHeaderValues(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto &field : responseHeaders_) {
        if (equalsIgnoringCase(field.name, name)) {
            values.push_back(field.value);
        }
    }
    return values;
}

// Returns null until body bytes arrive, and whenever the body is not valid UTF-8. Once the
// transfer has ended, the check runs a single time and its result is cached in textIsValid_.
const std::string *XHTTPRequest::responseText() const {
    if (!hasData_) {
        return nullptr;
    }
    if (!ended_) {
        // The body is still growing: a verdict now would be stale by the completion.
        return isValidUTF8(responseData_) ? &responseData_ : nullptr;
    }
    if (!textIsValid_) {
        textIsValid_ = isValidUTF8(responseData_);
    }
    return *textIsValid_ ? &responseData_ : nullptr;
}

// Parses at most once and only after the transfer has ended; jsonParsed_ is set first, so a body
// that is not valid UTF-8 is never parsed and later calls return the same stored result.
XJSONValue *XHTTPRequest::responseJSON() const {
    if (!ended_) {
        return nullptr;
    }
    if (!jsonParsed_) {
        jsonParsed_ = true;
        if (const std::string *text = responseText()) {
            responseJSON_ = xjson_parse(*text);
        }
    }
    return responseJSON_.get();
}

void XHTTPRequest::start() {
    // exchange makes any later start() a no-op, even when called from another thread.
    if (started_.exchange(true)) {
        return;
    }
    buildTransfer();
    retain();  // the network thread's reference, dropped when the transfer leaves it
    XNetworkController::shared().attach(this);
}

void XHTTPRequest::cancel() {
    // A request that was never started has no transfer to detach, and exchange lets only the first
    // cancel post the detach.
    if (!started_.load() || cancelled_.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // The extra reference keeps this request alive until the posted detach has run on the
    // controller's loop, even if the caller releases it at once.
    retain();
    XNetworkController &controller = XNetworkController::shared();
    controller.runLoop().post([this, &controller] {
        controller.detach(this);
        release();
    });
}

void XHTTPRequest::buildTransfer() {
    // A body needs a method that can carry one: an unset method or GET becomes POST, while HEAD or
    // any other method stays as given.
    bool hasBody = !files_.empty() || !bodyParameters_.empty();
    std::string method;
    if (!hasBody) {
        method = method_.value_or("GET");
    } else if (!method_ || equalsIgnoringCase(*method_, "GET")) {
        method = "POST";
    } else {
        method = *method_;
    }

    std::vector<HeaderField> fields;
    // Defaults are set first so that the caller's headers_, applied below, replace them by name.
    setField(fields, "User-Agent", userAgent_ ? *userAgent_ : net::defaultUserAgent());
    setField(fields, "Accept-Encoding", "gzip");
    if (gzipsRequestBody_) {
        setField(fields, "Content-Encoding", "gzip");
    }

    std::string url = net::urlWithQuery(url_, net::encodeParameters(queryParameters_));
    bool isHead = equalsIgnoringCase(method, "HEAD");
    // A HEAD request carries no body: curl would never send one, so no body headers either.
    bool sendsBody = !equalsIgnoringCase(method, "GET") && !isHead;
    if (sendsBody) {
        if (!files_.empty()) {
            std::string boundary = net::newMultipartBoundary();
            setField(fields, "Content-Type",
                     "multipart/form-data; charset=UTF-8; boundary=" + boundary);
            requestBody_ = net::encodeMultipartBody(boundary, bodyParameters_, files_);
        } else if (sendsJSON_) {
            setField(fields, "Content-Type", "application/json; charset=UTF-8");
            auto dictionary = XJSONMutableDictionary::make();
            for (const auto &[name, value] : bodyParameters_.pairs()) {
                dictionary->setObject(name, XJSONString::make(value));
            }
            if (auto text = xjson_serialize(*dictionary)) {
                requestBody_ = text->view();
            } else {
                // The failure is only recorded here; transferDidEnd reports it in preference to
                // curl's result.
                ownFailure_ = "cannot write the JSON body";
            }
        } else {
            setField(fields, "Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
            requestBody_ = net::encodeParameters(bodyParameters_);
        }
        // Compression covers whichever body was built, multipart included, so Content-Length below
        // is the compressed size.
        if (gzipsRequestBody_) {
            auto compressed = net::gzipCompress(requestBody_);
            if (compressed) {
                requestBody_ = std::move(compressed).value();
            } else {
                ownFailure_ = compressed.error();
            }
        }
        setField(fields, "Content-Length", std::to_string(requestBody_.size()));
        // Used as the denominator of upload progress.
        requestBodyLength_ = requestBody_.size();
    }
    for (const auto &field : headers_) {
        setField(fields, field.name, field.value);
    }
    // curl's own defaults that this request would otherwise carry.
    for (const char *name : {"Accept", "Expect"}) {
        bool set = std::any_of(fields.begin(), fields.end(), [&](const HeaderField &f) {
            return equalsIgnoringCase(f.name, name);
        });
        if (!set) {
            // A name followed by a colon and nothing else is curl's way to drop its own header of
            // that name; it is added only when no field of that name is set.
            headerList_ = curl_slist_append(headerList_, (std::string(name) + ":").c_str());
        }
    }
    // curl_slist_append copies each string, so the temporary line from headerLine may be destroyed
    // at once.
    for (const auto &field : fields) {
        headerList_ = curl_slist_append(headerList_, headerLine(field).c_str());
    }

    hostKey_ = hostKeyOf(url);

    easy_ = curl_easy_init();
    if (!easy_) {
        std::fputs("out of memory: cannot create an HTTP transfer\n", stderr);
        std::abort();
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // Lets code that holds only the easy handle find this request.
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    // curl writes its detailed error text into curlError_, which transferDidEnd reads; the buffer
    // is a member, so it outlives the transfer.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, curlError_);
    // Keeps curl from using signals, as needed when transfers run off the main thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Only HTTP and HTTPS are allowed, for redirects too, so a Location header cannot lead curl to
    // other schemes.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // We ask for gzip ourselves and decode it with our own inflater.
    curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // headerList_ must outlive the transfer; it is freed only in the destructor.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &XHTTPRequest::headerCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &XHTTPRequest::writeCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Progress must be switched on, or curl never calls progressCallback.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &XHTTPRequest::progressCallback);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    if (isHead) {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (!sendsBody) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the data, so requestBody_ must stay unchanged while the
        // transfer runs. The explicit size lets a body containing NUL bytes, such as gzip output,
        // be sent whole.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(requestBody_.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, requestBody_.data());
    }
    // GET, POST and HEAD are set through the options above; any other method, PUT for instance,
    // keeps the handling chosen above and only changes the verb in the request line.
    if (method != "GET" && method != "POST" && !isHead) {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// timeout_ is read as seconds in a float: 2.5 becomes 2.5 s in steady_clock ticks.
std::chrono::steady_clock::duration XHTTPRequest::timeoutDuration() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<float>(timeout_));
}

// Returning anything other than n makes curl abort the transfer, which is how cancellation and an
// oversized header stop it. Every line refreshes lastProgress_.
size_t XHTTPRequest::headerCallback(char *data, size_t size, size_t count, void *self) {
    auto *request = static_cast<XHTTPRequest *>(self);
    size_t n = size * count;
    if (request->isCancelled()) {
        return 0;
    }
    request->lastProgress_ = std::chrono::steady_clock::now();
    switch (request->headerParser_.feed(std::string_view(data, n))) {
        case net::ResponseHeaderParser::Outcome::TooLarge:
            request->ownFailure_ = "the server's response header is too large";
            return 0;
        case net::ResponseHeaderParser::Outcome::Final:
            // Capturing happens here, on the final header, so that writeCallback already knows
            // whether to inflate before the first body byte arrives.
            request->captureResponseHeaders();
            break;
        case net::ResponseHeaderParser::Outcome::Taken:
            break;
    }
    return request->isCancelled() ? 0 : n;
}

void XHTTPRequest::captureResponseHeaders() {
    // Runs at most once. transferDidEnd also calls it, and there an incomplete header from a
    // cut-short transfer is left uncaptured.
    if (headersCaptured_ || !headerParser_.complete()) {
        return;
    }
    net::ResponseHeaderParser::Header header = headerParser_.take();
    responseHeaders_ = std::move(header.fields);
    statusLine_ = std::move(header.statusLine);
    statusCode_ = header.status;
    headersCaptured_ = true;
    auto encoding = responseHeader("Content-Encoding");
    // The match is on a substring and ignores case, so a value such as "x-gzip" also counts.
    responseIsGzip_ = encoding && containsIgnoringCase(*encoding, "gzip");
    if (responseIsGzip_) {
        inflater_ = std::make_unique<net::GzipDecoder>();
    }
    if (auto length = responseHeader("Content-Length")) {
        uint64_t value = 0;
        // The value must be all digits: "12abc" or "-5" leaves expectedLength_ at 0, which
        // reportProgress treats as unknown.
        auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
        expectedLength_ =
            error == std::errc() && end == length->data() + length->size() ? value : 0;
    }
    // With the response header in, the upload is over, so the upload timer stops.
    stopUploadTimer();
    if (responseHeadersBlock_ && !isCancelled()) {
        responseHeadersBlock_();
    }
}

// curl hands over raw bytes because its own decoding is off. Gzip bodies are inflated here, and
// each decoded piece goes to deliverBody. receivedLength_ counts bytes as received, compressed or
// not, which is the measure Content-Length gives.
size_t XHTTPRequest::writeCallback(char *data, size_t size, size_t count, void *self) {
    auto *request = static_cast<XHTTPRequest *>(self);
    size_t n = size * count;
    if (request->isCancelled()) {
        return 0;
    }
    request->lastProgress_ = std::chrono::steady_clock::now();
    std::string_view chunk(data, n);
    if (request->responseIsGzip_) {
        auto decoded = request->inflater_->decode(chunk, [request](std::string_view bytes) {
            // A false return makes decode fail with "decoding stopped"; that message is not stored
            // when the request was cancelled or ownFailure_ already holds a reason.
            return request->deliverBody(bytes) && !request->isCancelled();
        });
        if (!decoded) {
            if (!request->isCancelled() && request->ownFailure_.empty()) {
                request->ownFailure_ = decoded.error();
            }
            request->dropBody();  // what was decoded of a broken or runaway stream is no answer
            return 0;
        }
    } else if (!request->deliverBody(chunk)) {
        return 0;
    }
    // A data block may cancel the request during delivery; checking again stops curl before bytes
    // are counted for a cancelled transfer.
    if (request->isCancelled()) {
        return 0;
    }
    request->receivedLength_ += n;
    request->reportProgress();
    return n;
}

// With a data block, bytes are handed on and not kept, so no size limit applies. Otherwise they
// collect in responseData_ up to kMaxResponseDataBytes.
bool XHTTPRequest::deliverBody(std::string_view bytes) {
    if (dataBlock_) {
        dataBlock_(bytes);
        return true;
    }
    // Written as a subtraction so the sum cannot overflow; responseData_ never exceeds the limit,
    // so the difference cannot go below zero.
    if (bytes.size() > kMaxResponseDataBytes - responseData_.size()) {
        ownFailure_ = "the server's answer is larger than " +
                      std::to_string(kMaxResponseDataBytes / (1024 * 1024)) + " MiB";
        dropBody();
        return false;
    }
    responseData_.append(bytes);
    hasData_ = true;
    return true;
}

void XHTTPRequest::dropBody() {
    // Swapping with an empty string releases the memory, which clear() would keep.
    std::string().swap(responseData_);
    hasData_ = false;
}

// Only upload progress is taken from here; download progress comes from writeCallback.
int XHTTPRequest::progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t,
                                   curl_off_t ulnow) {
    auto *request = static_cast<XHTTPRequest *>(self);
    if (request->isCancelled()) {
        return 1;  // ends the transfer; cancelled requests stay silent
    }
    // bytesWritten_ only grows, so a smaller ulnow never moves progress back.
    if (ulnow > 0 && static_cast<uint64_t>(ulnow) > request->bytesWritten_) {
        request->bytesWritten_ = static_cast<uint64_t>(ulnow);
        request->lastProgress_ = std::chrono::steady_clock::now();
    }
    return 0;
}

// Produces fractions from 0 to 1. Without a body, upload is 1. With an unknown length, download is
// 0 until the header arrives and 1 after. 300 of 1200 expected bytes gives 0.25.
void XHTTPRequest::reportProgress(Phase phase) {
    if (!progressBlock_) {
        return;
    }
    if (phase == Phase::Ended) {
        postProgress(1.0f, 1.0f);
        return;
    }
    float upload = requestBodyLength_ == 0
                       ? 1.0f
                       : std::min(1.0f, float(bytesWritten_) / float(requestBodyLength_));
    float download;
    if (expectedLength_ == 0) {
        download = headersCaptured_ ? 1.0f : 0.0f;
    } else {
        download = std::min(1.0f, float(receivedLength_) / float(expectedLength_));
    }
    postProgress(upload, download);
}

void XHTTPRequest::postProgress(float upload, float download) {
    // The reference keeps this request alive until the block has run on the main loop, and the
    // block checks cancellation again there because the request may be cancelled in between.
    retain();
    platform::RunLoop::main().post([this, upload, download] {
        if (!isCancelled()) {
            progressBlock_(upload, download);
        }
        release();
    });
}

void XHTTPRequest::startUploadTimer(platform::RunLoop &loop) {
    if (!progressBlock_) {
        return;  // the timer only feeds the progress block
    }
    // Fires at once and then every kUploadProgressInterval; each tick reads curl's upload count
    // itself before reporting.
    uploadTimer_ =
        loop.addTimer(platform::RunLoop::Duration::zero(), kUploadProgressInterval, [this] {
            if (!attached_ || failed_) {
                return;
            }
            curl_off_t sent = 0;
            if (curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0) {
                bytesWritten_ = std::max(bytesWritten_, static_cast<uint64_t>(sent));
            }
            reportProgress();
        });
}

void XHTTPRequest::stopUploadTimer() {
    if (uploadTimer_ != 0) {
        XNetworkController::shared().runLoop().cancelTimer(uploadTimer_);
        uploadTimer_ = 0;
    }
}

// The timer stops and the header is captured before ended_ is set. Failure is decided in this
// order: ownFailure_ first, then curl's code with its error buffer text, then a gzip body that
// stopped before its trailer.
void XHTTPRequest::transferDidEnd(CURLcode code) {
    stopUploadTimer();
    captureResponseHeaders();
    ended_ = true;
    if (isCancelled()) {
        return;
    }
    if (!ownFailure_.empty()) {
        failed_ = true;
        failureReason_ = ownFailure_;
    } else if (code != CURLE_OK) {
        failed_ = true;
        failureReason_ = curlError_[0] ? curlError_ : curl_easy_strerror(code);
    } else if (responseIsGzip_ && receivedLength_ > 0 && !inflater_->finished()) {
        failed_ = true;
        failureReason_ = "the response's gzip body ended before its end";
    }
    inflater_.reset();  // its window is of no use once the body is complete
    if (!failed_) {
        reportProgress(Phase::Ended);
    }
    // Completion is posted on success and failure alike, holding a reference until the block has
    // run.
    if (completionBlock_) {
        retain();
        platform::RunLoop::main().post([this] {
            if (!isCancelled()) {
                completionBlock_();
            }
            release();
        });
    }
}
