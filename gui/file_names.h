#pragma once

#include <optional>
#include <string>

#include <QFileDialog>
#include <QString>

namespace kestrin {

// File names are bytes on Linux, and a name need not be valid UTF-8 (Latin-1 names from old
// discs and archives). Qt's own conversions turn such bytes into U+FFFD, and its folder listings
// leave such names out. The window keeps every name whole: in a QString each byte of an
// ill-formed sequence stands as a lone surrogate U+DC80 to U+DCFF, which no valid name holds.

/// `bytes`, a file name or path, as a QString that LocalPath gives back byte for byte.
QString PathFromLocal(const std::string& bytes);

/// The bytes of a file name or path held as PathFromLocal holds it.
std::string LocalPath(const QString& path);

/// The one entry of `folder` whose name, shown with U+FFFD for what is not UTF-8, reads
/// `shownName`; nothing when none or several do.
std::optional<std::string> EntryByShownName(const std::string& folder, const QString& shownName);

/// Qt's own file dialog that also lists, in each folder it shows, the files whose names are not
/// valid UTF-8 (shown with U+FFFD), and lets one of them be picked, by a click and Open, a
/// double click or Enter. With the desktop's own dialog it is QFileDialog as it is.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    /// The file chosen, whole; empty when the dialog was cancelled or nothing was chosen.
    QString ChosenFile() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Picks the listed file that Qt itself cannot see.
    void TakeUnlisted(const QString& shownName);

    bool listing_ = false;
    QString unlisted_; ///< the file picked among those Qt cannot see, whole
};

} // namespace kestrin
