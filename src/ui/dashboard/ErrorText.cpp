/*
 * Turns a caught exception or an item's state into a sentence for the user; nullopt means there is
 * nothing to say.
 */
#include "ui/dashboard/ErrorText.h"

#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "engine/ProtectedItem.h"
#include "platform/base/VisiblePath.h"

namespace ErrorText {

std::optional<QString> reportable(std::exception_ptr error, bool silentWhenCancelled) {
    if (!error)
        return std::nullopt;
    try {
        // Rethrowing is how the type inside an exception_ptr is found. Handlers are tried from the
        // top, so the specific types stand before std::exception.
        std::rethrow_exception(error);
    } catch (const OstrevelError& e) {
        if (silentWhenCancelled && e.kind() == OstrevelError::Kind::authenticationCancelled)
            return std::nullopt;
        return e.message();
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
    return std::nullopt;
}

std::optional<QString> backupAdvice(const ProtectedItem& item) {
    auto& engine = OstrevelManager::shared();
    // The backup lookup comes second, so it runs only for an item whose container is missing.
    if (engine.availabilityOf(item) != OstrevelManager::Availability::containerMissing)
        return std::nullopt;
    if (!engine.itemsBackedUpInSyncedFolder({item}).contains(item.id))
        return std::nullopt;
    return QStringLiteral("A recovery backup of \u201c%1\u201d is in the synced folder: Recover Files restores it, "
                          "with your master password, into a folder you choose.")
        .arg(VisiblePath::escaped(item.originalName));
}

} // namespace ErrorText
