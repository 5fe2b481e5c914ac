#pragma once

#include "engine/GoogleDriveManager.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// A small Drive on the loopback server: uploads are kept, listed (in upload order) and served back. Tests may add
// files of their own, with any name.
class FakeDrive {
public:
    struct File {
        QString id;
        QString name;
        QByteArray content;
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

    int uploads() const {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path() == "/upload/drive/v3/files";
        return count;
    }

    LoopbackHttpServer server;
    QList<File> files;
    bool failUploads = false;
    // Ids of listed files whose download is refused.
    QStringList failDownloads;

private:
    LoopbackHttpServer::Reply answer(const LoopbackHttpServer::Request& request) {
        using Reply = LoopbackHttpServer::Reply;
        if (request.method == "POST" && request.path() == "/upload/drive/v3/files") {
            if (failUploads)
                return Reply::json(500, "{}");
            const QJsonObject metadata =
                QJsonDocument::fromJson(request.body.mid(request.body.indexOf('{'),
                                                         request.body.indexOf('}') - request.body.indexOf('{') + 1))
                    .object();
            files.append({QStringLiteral("file-%1").arg(files.size() + 1), metadata.value("name").toString(),
                          uploadedContent(request.body)});
            return Reply::json(200, R"({"id": "new"})");
        }
        if (request.method == "GET" && request.path() == "/drive/v3/files") {
            QJsonArray list;
            for (const auto& file : files)
                list.append(QJsonObject{{"id", file.id}, {"name", file.name}, {"createdTime", "2026-01-01T00:00:00Z"}});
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
