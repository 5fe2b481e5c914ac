/*
 * Keeps one process-wide instance that is never destroyed; a change of m_othersWait is signalled,
 * a change of m_requestInHand is silent.
 */
#include "presenters/WaitingRequests.h"

WaitingRequests& WaitingRequests::shared() {
    static WaitingRequests* instance = new WaitingRequests();
    return *instance;
}

void WaitingRequests::setRequestInHand(bool value) {
    m_requestInHand = value;
}

void WaitingRequests::setOthersWait(bool value) {
    if (m_othersWait == value)
        return;
    m_othersWait = value;
    emit othersWaitChanged();
}
