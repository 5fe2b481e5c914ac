#pragma once

#include <QObject>

// The requests handed to the application (file-manager menu actions, links) as the sheets they raise see them. A
// sheet presented while a request is in hand belongs to that request and offers "Cancel All" while other requests
// wait behind it; a sheet of the user's own window, raised with no request in hand, never does. The application
// keeps both flags and answers cancelAll().
class WaitingRequests : public QObject {
    Q_OBJECT
public:
    static WaitingRequests& shared();

    // From when a request is taken until its turn ends (its shred confirmation may still be up then, and keeps what
    // it read).
    bool requestInHand() const { return m_requestInHand; }
    void setRequestInHand(bool value);
    // Other requests wait behind the one in hand.
    bool othersWait() const { return m_othersWait; }
    void setOthersWait(bool value);

    // "Cancel All" of a request's sheet: every waiting request ends at once (the sheet itself then ends as its Cancel
    // does).
    void cancelAll() { emit cancelAllRequested(); }

signals:
    void othersWaitChanged();
    void cancelAllRequested();

private:
    bool m_requestInHand = false;
    bool m_othersWait = false;
};
