/*
 * Records each chooser request and holds its completion, so a test can inspect the options before
 * ending the request. A new request replaces a completion still held.
 */
#pragma once

#include "platform/desktop/FileDialogs.h"

#include <QList>

#include <utility>

// Answers the file chooser in code: the request waits until the test picks, cancels or fails it.
class FakeFileDialogs : public FileDialogs {
public:
    QList<Options> requests;

    void chooseItems(QWidget*, const Options& options, Completion completion) override {
        requests << options;
        m_pending = std::move(completion);
    }

    bool isOpen() const { return bool(m_pending); }
    // An empty list gives the same result as cancel().
    void choose(const QStringList& paths) { finish({paths, std::nullopt, paths.isEmpty()}); }
    void cancel() { finish({{}, std::nullopt, true}); }
    void fail(const QString& reason) { finish({{}, reason, false}); }

    static std::shared_ptr<FakeFileDialogs> install() {
        auto fake = std::make_shared<FakeFileDialogs>();
        FileDialogs::setShared(fake);
        return fake;
    }

private:
    void finish(const Result& result) {
        // Emptied before the call, so the completion may itself open another chooser; with none
        // held, nothing happens.
        if (Completion completion = std::exchange(m_pending, nullptr))
            completion(result);
    }
    Completion m_pending;
};
