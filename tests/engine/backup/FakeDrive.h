#pragma once

#include "engine/GoogleDriveManager.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

// A small Drive on the loopback server: uploads are kept, listed (in upload order) and served back. Tests may add
// files of their own, with any name, owner or app properties. The listing filters by its query as the service does
// and answers only the fields asked for; a query it cannot read is refused with 400, as the service refuses it.
class FakeDrive {
public:
    static constexpr const char* me = "me@example.com";

    struct File {
        QString id;
        QString name;
        QByteArray content;
        // As this app uploads for this user, unless a test says otherwise.
        QJsonObject appProperties = QJsonObject{{"cobaltwren", "backup"}};
        QString owner = QString::fromLatin1(me);
        bool trashed = false;
    };

    FakeDrive() {
        server.listen();
        GoogleDriveManager::setEndpointsForTesting(
            {server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()});
        server.setHandler([this](const LoopbackHttpServer::Request& request) { return answer(request); });
    }

    // The file bytes of a multipart upload body.
    static QByteArray uploadedContent(const QByteArray& body) {
        const QByteArray marker = "Content-Type: application/octet-stream\r\n\r\n";
        const qsizetype start = body.indexOf(marker) + marker.size();
        const qsizetype end = body.lastIndexOf("\r\n--");
        return body.mid(start, end - start);
    }

    // The metadata part of a multipart upload body.
    static QJsonObject uploadedMetadata(const QByteArray& body) {
        const qsizetype start = body.indexOf("\r\n\r\n") + 4;
        const qsizetype end = body.indexOf("\r\n--", start);
        return QJsonDocument::fromJson(body.mid(start, end - start)).object();
    }

    int uploads() const {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path() == "/upload/drive/v3/files";
        return count;
    }

    // Whether `file` matches the listing query `q`; nullopt for a query the service would refuse.
    static std::optional<bool> matches(const File& file, const QString& q) {
        if (q.trimmed().isEmpty())
            return true;
        bool all = true;
        for (const QString& term : terms(q)) {
            const auto one = matchesTerm(file, term);
            if (!one)
                return std::nullopt;
            all = all && *one;
        }
        return all;
    }

    LoopbackHttpServer server;
    QList<File> files;
    bool failUploads = false;
    // Ids of listed files whose download is refused.
    QStringList failDownloads;

private:
    // The terms of a query joined by "and", outside quotes and braces.
    static QStringList terms(const QString& q) {
        QStringList parts;
        QString current;
        bool quoted = false;
        int depth = 0;
        for (qsizetype i = 0; i < q.size(); ++i) {
            const QChar c = q.at(i);
            if (c == '\\' && quoted && i + 1 < q.size()) {
                current += c;
                current += q.at(++i);
                continue;
            }
            if (c == '\'')
                quoted = !quoted;
            else if (!quoted && c == '{')
                ++depth;
            else if (!quoted && c == '}')
                --depth;
            if (!quoted && depth == 0 && q.mid(i, 5) == QLatin1String(" and ")) {
                parts << current.trimmed();
                current.clear();
                i += 4;
                continue;
            }
            current += c;
        }
        parts << current.trimmed();
        return parts;
    }

    static QString literal(const QString& quoted) {
        return quoted.mid(1, quoted.size() - 2).replace("\\'", "'").replace("\\\\", "\\");
    }

    static std::optional<bool> matchesTerm(const File& file, const QString& term) {
        static const QString text = QStringLiteral("('(?:[^'\\\\]|\\\\.)*')");
        QRegularExpressionMatch m;
        if (term.startsWith("not "))
            if (const auto inner = matchesTerm(file, term.mid(4).trimmed()))
                return !*inner;
        // The service matches names by word prefixes; any part of the name is a wider net, which the client must
        // not count on to keep other files out.
        if ((m = QRegularExpression("^name contains " + text + "$").match(term)).hasMatch())
            return file.name.contains(literal(m.captured(1)));
        if ((m = QRegularExpression("^name = " + text + "$").match(term)).hasMatch())
            return file.name == literal(m.captured(1));
        if ((m = QRegularExpression("^trashed = (true|false)$").match(term)).hasMatch())
            return file.trashed == (m.captured(1) == "true");
        if ((m = QRegularExpression("^" + text + " in owners$").match(term)).hasMatch()) {
            const QString who = literal(m.captured(1));
            return file.owner == (who == "me" ? QString::fromLatin1(me) : who);
        }
        if ((m = QRegularExpression("^appProperties has \\{ ?key=" + text + " and value=" + text + " ?\\}$")
                     .match(term))
                .hasMatch())
            return file.appProperties.value(literal(m.captured(1))).toString() == literal(m.captured(2));
        return std::nullopt;
    }

    // The members of a listed file the "fields" parameter asks for (the service's default set without one).
    static QJsonObject listed(const File& file, const QString& fields) {
        QStringList asked = {"kind", "id", "name", "mimeType"};
        const QRegularExpressionMatch m = QRegularExpression("files\\(([^)]*)\\)").match(fields);
        if (m.hasMatch())
            asked = m.captured(1).split(',');
        const QJsonObject all{{"kind", "drive#file"},
                              {"id", file.id},
                              {"name", file.name},
                              {"mimeType", "application/octet-stream"},
                              {"createdTime", "2026-01-01T00:00:00Z"},
                              {"size", QString::number(file.content.size())},
                              {"ownedByMe", file.owner == QString::fromLatin1(me)},
                              {"appProperties", file.appProperties}};
        QJsonObject entry;
        for (const QString& name : asked) {
            if (all.contains(name.trimmed()) && !(name.trimmed() == "appProperties" && file.appProperties.isEmpty()))
                entry.insert(name.trimmed(), all.value(name.trimmed()));
        }
        return entry;
    }

    LoopbackHttpServer::Reply answer(const LoopbackHttpServer::Request& request) {
        using Reply = LoopbackHttpServer::Reply;
        if (request.method == "POST" && request.path() == "/upload/drive/v3/files") {
            if (failUploads)
                return Reply::json(500, "{}");
            const QJsonObject metadata = uploadedMetadata(request.body);
            files.append({QStringLiteral("file-%1").arg(files.size() + 1), metadata.value("name").toString(),
                          uploadedContent(request.body), metadata.value("appProperties").toObject()});
            return Reply::json(200, R"({"id": "new"})");
        }
        if (request.method == "GET" && request.path() == "/drive/v3/files") {
            const QString q = request.query().queryItemValue("q", QUrl::FullyDecoded);
            const QString fields = request.query().queryItemValue("fields", QUrl::FullyDecoded);
            if (!matches(File{}, q))
                return Reply::json(400, R"({"error": {"code": 400, "message": "Invalid Value"}})");
            QJsonArray list;
            for (const auto& file : files) {
                if (*matches(file, q))
                    list.append(listed(file, fields));
            }
            return Reply::json(200, QJsonDocument(QJsonObject{{"files", list}}).toJson());
        }
        if (request.method == "GET" && request.path().startsWith("/drive/v3/files/")) {
            const QString id = request.path().mid(int(strlen("/drive/v3/files/")));
            if (failDownloads.contains(id))
                return Reply::json(500, "{}");
            for (const auto& file : files) {
                if (file.id == id) {
                    Reply reply;
                    reply.body = file.content;
                    return reply;
                }
            }
        }
        return Reply::json(404, "{}");
    }
};
