#include "platform/net/HttpUpload.h"

#include "platform/base/AppError.h"

#include <QMutex>
#include <QMutexLocker>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace HttpUpload {

namespace {

// libcurl's own upload buffer: large pieces keep the calls and system calls per megabyte few.
constexpr long uploadBufferSize = 1 << 20;

QMutex& authoritiesLock() {
    static QMutex lock;
    return lock;
}

std::optional<QByteArray>& authoritiesOverride() {
    static std::optional<QByteArray> pem;
    return pem;
}

void initialiseCurl() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw PlatformError(QString::fromUtf8(curl_easy_strerror(result)));
}

bool isHeaderSafe(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// One request in flight: the handles, and the piece of body that libcurl has not taken yet.
struct Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    std::chrono::milliseconds timeout{};
    // The time the exchange may spend waiting on the connection, and the time it has spent so far.
    std::optional<std::chrono::milliseconds> deadline;
    std::chrono::steady_clock::duration waited{};

    const char* pending = nullptr;
    size_t pendingSize = 0;
    bool ended = false;      // the body has been given whole
    bool paused = false;     // libcurl waits for the next piece
    bool done = false;       // the exchange is over, answered or failed
    bool headEnded = false;  // the head of the latest reply came whole, up to its blank line
    bool inHead = false;     // a head has begun and its blank line has not come yet
    bool finalEnded = false; // the final (not 1xx) head came whole: every line after it is a trailer of its body
    // The status of the latest reply's head, as read here from its status line: none while no head has come, 0 for a
    // line that is not a well-formed status line (libcurl takes some of those for "200").
    std::optional<int> status;
    CURLcode result = CURLE_OK;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Removing an unfinished transfer closes its connection: the server sees the body end short.
    ~Transfer() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    QString failureText() const {
        return error[0] ? QString::fromUtf8(error) : QString::fromUtf8(curl_easy_strerror(result));
    }

    // Bytes moved either way so far, headers included: what "progress" means for the time-out.
    curl_off_t moved() const {
        curl_off_t up = 0;
        curl_off_t down = 0;
        long headerBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
        return up + down + headerBytes;
    }

    void resume() {
        if (!paused)
            return;
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }

    // Lets libcurl work until `enough` holds or the exchange is over. The clocks of the time-out and of the deadline
    // run only here: the time the producer takes for its pieces is not the connection's.
    template <typename Enough> void drive(Enough enough) {
        using Clock = std::chrono::steady_clock;
        const auto entered = Clock::now();
        struct Count {
            Transfer& transfer;
            Clock::time_point entered;
            ~Count() { transfer.waited += Clock::now() - entered; }
        } count{*this, entered};
        auto lastProgress = entered;
        curl_off_t lastMoved = moved();
        for (;;) {
            int running = 0;
            const CURLMcode code = curl_multi_perform(multi, &running);
            if (code != CURLM_OK)
                throw PlatformError(QString::fromUtf8(curl_multi_strerror(code)));
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    done = true;
                    result = message->data.result;
                }
            }
            if (done || enough())
                return;
            const auto now = Clock::now();
            const auto spent = waited + (now - entered);
            if (deadline && spent >= *deadline)
                throw PlatformError(QStringLiteral("The upload did not finish within its time limit."));
            if (const curl_off_t count = moved(); count != lastMoved) {
                lastMoved = count;
                lastProgress = now;
            } else if (now - lastProgress >= timeout) {
                throw PlatformError(QStringLiteral("The request timed out."));
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (now - lastProgress));
            if (deadline)
                left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - spent));
            curl_multi_poll(multi, nullptr, 0, int(std::clamp<qint64>(left.count(), 1, 1000)), nullptr);
        }
    }
};

size_t readBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->pendingSize == 0) {
        if (transfer->ended)
            return 0;
        transfer->paused = true;
        return CURL_READFUNC_PAUSE;
    }
    const size_t n = std::min(size * count, transfer->pendingSize);
    std::memcpy(buffer, transfer->pending, n);
    transfer->pending += n;
    transfer->pendingSize -= n;
    return n;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The status of a well-formed status line, "HTTP/<digit>[.<digit>] <three digits>" followed by a space and the reason
// or by the line's end ("HTTP/1.1 200 OK", "HTTP/2 200"); 0 for any other line.
int statusOf(std::string_view line) {
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!line.starts_with("HTTP/"))
        return 0;
    line.remove_prefix(5);
    if (line.empty() || !isDigit(line.front()))
        return 0;
    line.remove_prefix(1);
    if (line.size() >= 2 && line[0] == '.' && isDigit(line[1]))
        line.remove_prefix(2);
    if (line.size() < 4 || line[0] != ' ' || !isDigit(line[1]) || !isDigit(line[2]) || !isDigit(line[3]))
        return 0;
    if (line.size() > 4 && line[4] != ' ')
        return 0;
    return (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
}

// Reads the status line of each head that comes (interim or final) and notes whether that head came up to its blank
// line. A proxy's answer to its tunnel never comes here (CURLOPT_SUPPRESS_CONNECT_HEADERS). Lines after the final
// head has ended are the trailers of its body, whatever they look like: a trailer "HTTP/1.1 503 x: y" is no answer.
size_t readHead(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::string_view line(buffer, size * count);
    if (transfer->finalEnded)
        return size * count;
    if (transfer->inHead) {
        if (line == "\r\n" || line == "\n") {
            transfer->inHead = false;
            transfer->headEnded = true;
            // Only an interim head (1xx) is followed by another.
            const int status = transfer->status.value_or(0);
            transfer->finalEnded = status < 100 || status >= 200;
        }
    } else if (line.starts_with("HTTP/") || !transfer->headEnded) {
        // A new head: after an interim one, or the first.
        transfer->inHead = true;
        transfer->headEnded = false;
        transfer->status = statusOf(line);
    }
    return size * count;
}

// The reply's body is not used; it must not reach libcurl's default writer (standard output) either.
size_t dropReply(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Thrown out of the body when the exchange ended before the body did, so that the rest is not made; not seen by
// callers.
struct ExchangeOver {};

} // namespace

void setCertificateAuthoritiesForTesting(std::optional<QByteArray> pem) {
    const QMutexLocker locker(&authoritiesLock());
    authoritiesOverride() = std::move(pem);
}

namespace {

void checkRequest(const Request& request) {
    const QString scheme = request.url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        throw PlatformError(QStringLiteral("Unsupported URL scheme \"%1\"").arg(scheme));
    for (const auto& [name, value] : request.headers) {
        // A value from the network (a token) must not add lines to the request.
        if (!isHeaderSafe(name) || !isHeaderSafe(value) || name.isEmpty() || name.contains(':'))
            throw PlatformError(QStringLiteral("The request holds a header that cannot be sent"));
    }
}

void createHandles(Transfer& transfer, const Request& request) {
    transfer.timeout = std::max(request.timeout, std::chrono::milliseconds(1));
    transfer.deadline = request.deadline;
    transfer.easy = curl_easy_init();
    transfer.multi = curl_multi_init();
    if (!transfer.easy || !transfer.multi)
        throw PlatformError(QStringLiteral("The upload could not be started"));
    for (const auto& [name, value] : request.headers)
        transfer.headers = curl_slist_append(transfer.headers, QByteArray(name + ": " + value).constData());
    // No "Expect: 100-continue": the body follows the head at once, as it always has.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
}

void setOptions(Transfer& transfer, const Request& request, const QByteArray& url) {
    CURL* easy = transfer.easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        const QMutexLocker locker(&authoritiesLock());
        if (const auto& pem = authoritiesOverride()) {
            curl_blob blob{const_cast<char*>(pem->constData()), size_t(pem->size()), CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.contentLength));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &dropReply);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &readHead);
    // A proxy's answer to the tunnel is not the server's head: only the server's heads reach readHead. A proxy that
    // refuses the tunnel fails the transfer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(transfer.timeout.count()));
}

// Feeds the body to the exchange; says whether all of it went out before the exchange ended.
bool sendBody(Transfer& transfer, const Request& request, const Body& body) {
    qint64 given = 0;
    bool bodyWhole = false;
    bool lastByteGiven = false;
    // The body's last byte waits until the body has returned: a body that goes on writing past the announced length
    // is then caught while the request is still one byte short.
    char last = 0;
    const auto send = [&](const char* data, size_t size) {
        transfer.pending = data;
        transfer.pendingSize = size;
        transfer.resume();
        transfer.drive([&] { return transfer.pendingSize == 0; });
        if (transfer.done)
            throw ExchangeOver{};
    };
    try {
        body([&](const char* data, qint64 size) {
            if (size < 0 || size > request.contentLength - given)
                throw PlatformError(QStringLiteral("The content to upload changed while it was sent"));
            given += size;
            if (size > 0 && given == request.contentLength) {
                last = data[size - 1];
                --size;
            }
            send(data, size_t(size));
        });
        if (given != request.contentLength)
            throw PlatformError(QStringLiteral("The content to upload changed while it was sent"));
        if (given > 0) {
            lastByteGiven = true;
            send(&last, 1);
        }
        bodyWhole = true;
        transfer.ended = true;
        transfer.resume();
        transfer.drive([] { return false; });
    } catch (const ExchangeOver&) {
        // The server answered (or the connection failed) before the body was all sent: its answer stands. An answer
        // that lands while the last byte is being sent still has the whole body when libcurl took that byte (the
        // count of bytes sent, below, says whether they all went out).
        bodyWhole = lastByteGiven && transfer.pendingSize == 0;
    }
    // Anything else thrown here leaves through the transfer's end, which drops the connection short of the body.
    return bodyWhole;
}

// The server's answer once the exchange is over: a refusal's status, the success's status, or the failure thrown.
int answerOf(const Transfer& transfer, const Request& request, bool bodyWhole) {
    // The status is the one of the last status line, as read here: libcurl's own takes a malformed line ("HTTP/; 500")
    // for a 200.
    const int status = transfer.status.value_or(0);
    // A refusal heard before the body ended (or the connection broke) is still the server's answer; it can never pass
    // for a success.
    if (status >= 300)
        return status;
    if (transfer.result != CURLE_OK)
        throw PlatformError(transfer.failureText(), ErrorKind::network);
    if (transfer.status == 0)
        throw PlatformError(QStringLiteral("The server's reply has a malformed status line"));
    if (status < 100)
        throw PlatformError(QStringLiteral("The server's reply could not be read"));
    // An interim answer is all there was: the final one never came.
    if (status < 200)
        throw PlatformError(QStringLiteral("The server's reply ended after the interim status %1").arg(status));
    // libcurl takes a head cut short by the end of the connection for a whole one.
    if (!transfer.headEnded)
        throw PlatformError(QStringLiteral("The server's reply ended before its head was complete"));
    // A success counts only for the whole body: a server that answers early and closes may have kept a part.
    curl_off_t sent = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    if (!bodyWhole || sent != request.contentLength)
        throw PlatformError(QStringLiteral("The server answered %1 before the whole upload was sent (%2 of %3 bytes)")
                                .arg(status)
                                .arg(qint64(sent))
                                .arg(request.contentLength));
    return int(status);
}

} // namespace

int post(const Request& request, const Body& body) {
    checkRequest(request);
    initialiseCurl();

    Transfer transfer;
    createHandles(transfer, request);
    const QByteArray url = request.url.toEncoded();
    setOptions(transfer, request, url);
    if (curl_multi_add_handle(transfer.multi, transfer.easy) != CURLM_OK)
        throw PlatformError(QStringLiteral("The upload could not be started"));

    const bool bodyWhole = sendBody(transfer, request, body);
    return answerOf(transfer, request, bodyWhole);
}

} // namespace HttpUpload
