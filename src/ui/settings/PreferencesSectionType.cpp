/*
 * Maps each settings section to its place in the order, its titles, its symbol and its key,
 * without keeping any state that changes.
 */
#include "ui/settings/PreferencesSectionType.h"

namespace PreferencesSection {

const QList<PreferencesSectionType>& allCases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<PreferencesSectionType> cases{PreferencesSectionType::general, PreferencesSectionType::security,
                                                     PreferencesSectionType::backup, PreferencesSectionType::feedback};
    return cases;
}

QString title(PreferencesSectionType section) {
    // There is no default case, so a compiler can warn about an unhandled enumerator; a value
    // outside the enumeration falls through to the empty string.
    switch (section) {
    case PreferencesSectionType::general:
        return QStringLiteral("General");
    case PreferencesSectionType::security:
        return QStringLiteral("Security");
    case PreferencesSectionType::backup:
        return QStringLiteral("Backup");
    case PreferencesSectionType::feedback:
        return QStringLiteral("Feedback");
    }
    return QString();
}

QString symbolName(PreferencesSectionType section) {
    switch (section) {
    case PreferencesSectionType::general:
        return QStringLiteral("gear");
    case PreferencesSectionType::security:
        return QStringLiteral("lock.shield");
    case PreferencesSectionType::backup:
        return QStringLiteral("icloud");
    case PreferencesSectionType::feedback:
        return QStringLiteral("heart");
    }
    return QString();
}

QString sectionTitle(PreferencesSectionType section) {
    if (section == PreferencesSectionType::backup)
        return QStringLiteral("Backup Management");
    return title(section);
}

// Derived from the tab title, "Security" giving "security", so renaming a tab also changes the
// object names built from the key.
QString key(PreferencesSectionType section) {
    return title(section).toLower();
}

} // namespace PreferencesSection
