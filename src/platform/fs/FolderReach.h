#pragma once

#include <QString>

// Names the entries of a folder whose own path leaves too little room under the longest path the kernel takes
// (4,095 bytes): the app's own names beside an item at such a path (a half-written file, a staging folder, an object
// moved aside) would not fit. Such a folder is opened once and reached through its descriptor's link in /proc, which
// names that very folder in a few bytes; any other folder is named by its own path. The descriptor lives as long as
// this object: paths built from path() are used only meanwhile, and never stored or shown.
class FolderReach {
public:
    explicit FolderReach(const QString& folder);
    ~FolderReach();
    FolderReach(const FolderReach&) = delete;
    FolderReach& operator=(const FolderReach&) = delete;

    // The folder's own path, or its short link while one is needed.
    const QString& path() const { return m_path; }
    QString entry(const QString& name) const;
    bool isShortened() const { return m_fd >= 0; }

    // How long a folder's path may be before its entries are reached through a link: room for a whole name (255
    // bytes) and the app's staging folders below it.
    static constexpr int kLongestDirectPath = 4095 - 512;

private:
    QString m_path;
    int m_fd = -1;
};
