#include "platform/base/AppError.h"
#include "platform/base/Background.h"
#include "platform/net/HttpUpload.h"
#include "support/Await.h"
#include "support/RawHttpServer.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

QString failureOf(const std::function<int()>& post, int* status = nullptr) {
    try {
        const int result = await(offThread(post));
        if (status)
            *status = result;
    } catch (const AppError& error) {
        return error.message().isEmpty() ? QStringLiteral("(a failure without text)") : error.message();
    }
    return {};
}

// A body of `pieces` pieces of `size` bytes, counting the pieces it was asked for.
HttpUpload::Body piecesOf(int pieces, qint64 size, std::atomic<int>* made = nullptr) {
    return [=](const HttpUpload::Write& write) {
        const QByteArray piece(size, 'p');
        for (int i = 0; i < pieces; ++i) {
            if (made)
                ++*made;
            write(piece.constData(), piece.size());
        }
    };
}

HttpUpload::Request requestTo(const QUrl& url, qint64 length) {
    HttpUpload::Request request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "multipart/related; boundary=B"}};
    request.contentLength = length;
    return request;
}

TEST(HttpUpload, TheRequestGoesOutAsAnnouncedAndTheFinalStatusComesBack) {
    struct Case {
        const char* name;
        QByteArray answer;
        int status; // 0: a failure
    };
    const Case cases[] = {
        {"a final reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", 200},
        {"an interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         201},
        {"a redirect, not followed", RawHttpServer::reply(307, "Location: http://127.0.0.1:1/elsewhere\r\n"), 307},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](int) { return RawHttpServer::Answer{c.answer}; });
        int status = 0;
        const QString failure = failureOf(
            [&] {
                return HttpUpload::post(requestTo(server.url("/up?x=1"), 5), [](const HttpUpload::Write& write) {
                    write("hel", 3);
                    write("lo", 2);
                });
            },
            &status);
        EXPECT_EQ(failure.isEmpty(), c.status != 0) << c.name << ": " << failure.toStdString();
        EXPECT_EQ(status, c.status) << c.name;
        const QList<RawHttpServer::Exchange> exchanges = server.exchanges();
        ASSERT_EQ(exchanges.size(), 1) << c.name;
        const RawHttpServer::Exchange& sent = exchanges.first();
        EXPECT_TRUE(sent.head.startsWith("POST /up?x=1 HTTP/1.1\r\n")) << sent.head.constData();
        EXPECT_EQ(sent.header("Host"), server.url().authority().toLatin1()) << c.name;
        EXPECT_EQ(sent.header("Authorization"), "Bearer t") << c.name;
        EXPECT_EQ(sent.header("Content-Type"), "multipart/related; boundary=B") << c.name;
        EXPECT_EQ(sent.header("Content-Length"), "5") << c.name;
        EXPECT_FALSE(sent.head.contains("Expect:")) << c.name; // the body follows the head at once
        EXPECT_EQ(sent.body, "hello") << c.name;
    }
}

// A server that answers right after the head and leaves a large body unread: its answer is heard, and the rest of
// the body is never made.
TEST(HttpUpload, AnAnswerBeforeTheBodyEndsIsReturnedAndStopsTheBody) {
    RawHttpServer server([](int) { return RawHttpServer::Answer{RawHttpServer::reply(401), true}; });
    constexpr int pieces = 64;
    constexpr qint64 piece = 1 << 20;
    std::atomic<int> made = 0;
    int status = 0;
    EXPECT_EQ(
        failureOf(
            [&] { return HttpUpload::post(requestTo(server.url(), pieces * piece), piecesOf(pieces, piece, &made)); },
            &status),
        "");
    EXPECT_EQ(status, 401);
    EXPECT_LT(made, pieces);
    ASSERT_EQ(server.exchanges().size(), 1);
    EXPECT_FALSE(server.exchanges().first().complete());
}

// A success counts only for a whole final answer to the whole body: a server that answers 200 and closes before it
// has the body (HTTP/1.0, or "Connection: close"), one that answers before the last byte, and a reply that ends inside
// the head after an interim 100 all fail, naming what happened.
TEST(HttpUpload, ASuccessNeedsAFinalAnswerAndTheWholeBodySent) {
    struct Case {
        const char* name;
        RawHttpServer::Answer answer;
        qint64 firstPiece; // the body is 416 bytes: this many, a pause, then the rest
        QString failure;
    };
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const QString cutHead = "The server's reply ended before its head was complete";
    const Case cases[] = {
        {"HTTP/1.0 200 after 7 bytes",
         {"HTTP/1.0 200 OK\r\n\r\n", false, 7, true},
         7,
         "The server answered 200 before the whole upload was sent (7 of 416 bytes)"},
        {"200 with Connection: close after 7 bytes",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 7, true},
         7,
         "The server answered 200 before the whole upload was sent (7 of 416 bytes)"},
        {"200 before the last byte",
         {"HTTP/1.0 200 OK\r\n\r\n", false, 415, true},
         415,
         "The server answered 200 before the whole upload was sent (415 of 416 bytes)"},
        {"100, then a head cut inside a line",
         {interim + "HTTP/1.1 200 OK\r\nContent-Le", false, -1, true},
         416,
         cutHead},
        {"100, then a head without its end", {interim + "HTTP/1.1 200 OK\r\n", false, -1, true}, 416, cutHead},
        {"100, then a cut status line", {interim + "HTTP/1.1 20", false, -1, true}, 416, "Empty reply from server"},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](int) { return c.answer; });
        int status = 0;
        const QString failure = failureOf(
            [&] {
                return HttpUpload::post(requestTo(server.url(), 416), [&](const HttpUpload::Write& write) {
                    const QByteArray body(416, 'b');
                    write(body.constData(), c.firstPiece);
                    // The server's answer comes in meanwhile.
                    QThread::msleep(300);
                    write(body.constData() + c.firstPiece, body.size() - c.firstPiece);
                });
            },
            &status);
        EXPECT_EQ(failure.toStdString(), c.failure.toStdString()) << c.name;
        EXPECT_EQ(status, 0) << c.name;
    }
}

// The server's final 2xx may land while the held-back last byte is being sent: the body went out whole, so it is a
// success. The same answer when a byte was never sent stays a failure.
TEST(HttpUpload, AnAnswerAsTheLastByteGoesOutIsASuccessAndOneBeforeItIsNot) {
    struct Case {
        const char* name;
        RawHttpServer::Answer answer;
        int status;
        QString failure;
    };
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const QByteArray okClose = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const Case cases[] = {
        {"200 before the last byte, the connection kept for it", {ok, false, 1103}, 200, ""},
        {"200 and close as the last byte comes", {okClose, false, -1, true}, 200, ""},
        {"200 and close before the last byte",
         {okClose, false, 1103, true},
         0,
         "The server answered 200 before the whole upload was sent (1103 of 1104 bytes)"},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](int) { return c.answer; });
        int status = 0;
        const QString failure = failureOf(
            [&] {
                return HttpUpload::post(requestTo(server.url(), 1104), [&](const HttpUpload::Write& write) {
                    const QByteArray body(1104, 'b');
                    write(body.constData(), 1103);
                    // The server's answer comes in meanwhile.
                    QThread::msleep(300);
                    write(body.constData() + 1103, 1);
                });
            },
            &status);
        EXPECT_EQ(failure.toStdString(), c.failure.toStdString()) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

// Only a well-formed final status line read here counts: libcurl takes a line that merely begins "HTTP/" for a 200,
// and a server (or anything posing as one on the way) answering that after the whole body must not pass for one that
// kept the upload. A 1xx line before the final one is passed over; a plain 200 or 201 still succeeds.
TEST(HttpUpload, OnlyAWellFormedFinalStatusLineCounts) {
    struct Case {
        QByteArray statusLines; // each head's status line, the last one the final reply's
        int status;             // 0: a failure
    };
    const QString malformed = "The server's reply has a malformed status line";
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.1 201 Created", 201},
        {"HTTP/1.1 200", 200},
        {"HTTP/1.0 200 OK", 200},
        {"HTTP/2 200", 200},
        {"HTTP/1.1 100 Continue|HTTP/1.1 201 Created", 201},
        {"HTTP/1.1 100 Continue|HTTP/1.1 102 Processing|HTTP/1.1 200 OK", 200},
        {"HTTP/; 500", 0},
        {"HTTP/x 404", 0},
        {"HTTP/; 210", 0},
        {"HTTP/; 200 OK", 0},
        {"HTTP/ 200 OK", 0},
        {"HTTP/1.1 200OK", 0},
        {"HTTP/1.1  200 OK", 0},
        {"HTTP/1.x 200 OK", 0},
        {"HTTP/1.1 100 Continue|HTTP/; 200 OK", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLines.constData());
        const QByteArrayList lines = c.statusLines.split('|');
        QByteArray answer;
        for (const QByteArray& line : lines)
            answer +=
                line + "\r\n" + (&line == &lines.last() ? "Content-Length: 0\r\nConnection: close\r\n" : "") + "\r\n";
        // Answered once the whole body has come, then the connection closes.
        RawHttpServer server([&](int) { return RawHttpServer::Answer{answer, false, -1, true}; });
        int status = 0;
        const QString failure =
            failureOf([&] { return HttpUpload::post(requestTo(server.url(), 416), piecesOf(4, 104)); }, &status);
        EXPECT_EQ(status, c.status);
        if (c.status)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure, "");
        // The lines libcurl itself takes for a 200 fail with the app's own reading.
        if (c.statusLines.startsWith("HTTP/;") || c.statusLines.startsWith("HTTP/x"))
            EXPECT_EQ(failure, malformed);
        ASSERT_EQ(server.exchanges().size(), 1);
        EXPECT_TRUE(server.exchanges().first().complete());
    }
}

// Lines after the final head are the trailers of its body, whatever they look like: a chunked 200 whose trailer reads
// as a status line is still a 200 (and a refusal stays one). Interim heads before the final one are still heads.
TEST(HttpUpload, TrailersAfterTheFinalHeadAreNoAnswer) {
    struct Case {
        const char* name;
        QByteArray heads; // the heads before the final one's body
        QByteArray trailers;
        int status;
    };
    const QByteArray chunked = "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const Case cases[] = {
        {"200, a trailer like a 503", "HTTP/1.1 200 OK\r\n" + chunked, "HTTP/1.1 503 x: y\r\n", 200},
        {"100, then 200, a trailer like a 503", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + chunked,
         "HTTP/1.1 503 x: y\r\n", 200},
        {"200, a trailer like a 1xx then a 503", "HTTP/1.1 200 OK\r\n" + chunked,
         "HTTP/1.1 100 x: y\r\nHTTP/1.1 503 x: y\r\n", 200},
        {"200, an ordinary trailer", "HTTP/1.1 200 OK\r\n" + chunked, "X-Checksum: abc\r\n", 200},
        {"503, a trailer like a 200", "HTTP/1.1 503 Unavailable\r\n" + chunked, "HTTP/1.1 200 x: y\r\n", 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = c.heads + "2\r\n{}\r\n0\r\n" + c.trailers + "\r\n";
        RawHttpServer server([&](int) { return RawHttpServer::Answer{answer, false, -1, true}; });
        int status = 0;
        const QString failure =
            failureOf([&] { return HttpUpload::post(requestTo(server.url(), 416), piecesOf(4, 104)); }, &status);
        EXPECT_EQ(failure.toStdString(), "");
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(server.exchanges().size(), 1);
        EXPECT_TRUE(server.exchanges().first().complete());
    }
}

// The deadline bounds the time spent waiting on the server, not the time the body takes to make its pieces (a key
// derived, a file read): a body slower than the deadline still goes out whole.
TEST(HttpUpload, TheDeadlineLeavesOutTheTimeTheBodyTakes) {
    RawHttpServer server([](int) { return RawHttpServer::Answer{RawHttpServer::reply(200)}; });
    HttpUpload::Request request = requestTo(server.url(), 10);
    request.deadline = std::chrono::milliseconds(300);
    int status = 0;
    EXPECT_EQ(failureOf(
                  [&] {
                      return HttpUpload::post(request, [](const HttpUpload::Write& write) {
                          write("01234", 5);
                          QThread::msleep(600);
                          write("56789", 5);
                      });
                  },
                  &status),
              "");
    EXPECT_EQ(status, 200);
    ASSERT_EQ(server.exchanges().size(), 1);
    EXPECT_EQ(server.exchanges().first().body, "0123456789");
}

// A body that fails or gives another length leaves the request short: the server never has a whole one.
TEST(HttpUpload, ABodyThatFailsOrMiscountsLeavesTheRequestIncomplete) {
    struct Case {
        const char* name;
        HttpUpload::Body body;
        QString failure;
    };
    const qint64 piece = 256 << 10;
    const Case cases[] = {
        {"fails part way",
         [&](const HttpUpload::Write& write) {
             const QByteArray bytes(piece, 'x');
             write(bytes.constData(), bytes.size());
             throw PlatformError("The disk went away");
         },
         "The disk went away"},
        {"gives less", piecesOf(3, piece), "The content to upload changed while it was sent"},
        {"gives more", piecesOf(5, piece), "The content to upload changed while it was sent"},
    };
    for (const auto& c : cases) {
        RawHttpServer server([](int) { return RawHttpServer::Answer{RawHttpServer::reply(200)}; });
        EXPECT_EQ(failureOf([&] { return HttpUpload::post(requestTo(server.url(), 4 * piece), c.body); }), c.failure)
            << c.name;
        // The dropped connection reaches the server.
        QTest::qWait(50);
        for (const auto& exchange : server.exchanges())
            EXPECT_FALSE(exchange.complete()) << c.name;
    }
}

// A header value comes from the network (a token): one that would add lines to the request is not sent at all.
TEST(HttpUpload, AHeaderThatWouldAddLinesIsRefusedBeforeConnecting) {
    RawHttpServer server([](int) { return RawHttpServer::Answer{RawHttpServer::reply(200)}; });
    for (const QByteArray& value : {QByteArray("t\r\nX-Evil: 1"), QByteArray("t\nx"), QByteArray("t\0x", 3)}) {
        HttpUpload::Request request = requestTo(server.url(), 5);
        request.headers = {{"Authorization", "Bearer " + value}};
        EXPECT_EQ(failureOf([&] { return HttpUpload::post(request, piecesOf(1, 5)); }),
                  "The request holds a header that cannot be sent");
    }
    QTest::qWait(20);
    EXPECT_TRUE(server.exchanges().isEmpty());
}

} // namespace
