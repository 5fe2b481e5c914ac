#pragma once

#include <QList>
#include <QString>

// The tabs of the settings window, in their order.
enum class PreferencesSectionType { general, security, backup, feedback };

namespace PreferencesSection {

const QList<PreferencesSectionType>& allCases();
// "General", "Security", "Backup", "Feedback".
QString title(PreferencesSectionType section);
// The symbol of the tab and of its section card.
QString symbolName(PreferencesSectionType section);
// The section card's title: as the tab's, except "Backup Management".
QString sectionTitle(PreferencesSectionType section);
// "general", "security", ... (object names).
QString key(PreferencesSectionType section);

} // namespace PreferencesSection
