#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

// Launch at login publishes its state the way its users rely on: every assignment notifies, an unchanged value too,
// and a new subscriber hears the current value at once. `subscribe` is the second half: it hands `handler` the
// current value of `getter`, then connects it to `signal` for every later assignment (until `context` goes).
template <typename Source, typename Signal, typename Getter, typename Handler>
QMetaObject::Connection subscribe(Source* source, Signal signal, Getter getter, const QObject* context,
                                  Handler handler) {
    handler((source->*getter)());
    return QObject::connect(source, signal, context, std::move(handler));
}
