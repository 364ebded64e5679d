/*
 * Finds, shows and returns files whose names are not valid UTF-8, which Qt's file dialog would
 * leave out. When the dialog is first shown, a proxy model goes between Qt's file system model and
 * the views and adds those files as extra rows under the current folder, listing them anew on a
 * change of folder or filter. A pick puts the shown name into the name field and goes through
 * accept(), which looks up the real bytes on disk. PathFromLocal and LocalPath carry such bytes
 * through a QString and back.
 */
#include "gui/file_names.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include <QAbstractItemView>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>

#include "base/shown_text.h"

namespace kestrin {

namespace {

// One code unit for each byte 0x80 to 0xFF: 0x80 becomes U+DC80 and 0xFF becomes U+DCFF.
// PathFromLocal and LocalPath both count from here, so they must change together.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

// Valid exactly when the conversion for display has nothing to replace. A name that really
// contains U+FFFD is therefore valid, and stays with Qt's rows.
bool IsValidUtf8(const std::string& bytes) {
    return ValidUtf8(bytes) == bytes;
}

/// How many bytes a UTF-8 sequence with this lead byte holds; 1 for one that cannot lead.
std::size_t LeadLength(unsigned char lead) {
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    // Stops at 0xF4, as higher leads would pass U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    // ASCII and bytes that cannot lead both end here; PathFromLocal tells them apart by testing
    // for 0x80 and above.
    return 1;
}

/// One file of a folder that Qt's listing leaves out.
struct Unlisted {
    std::string name; ///< its bytes
    QString shown;    ///< with U+FFFD for what is not UTF-8
    qint64 size = 0;
    QDateTime modified;
};

/// Qt's file system model with, under the folder the dialog shows, its files whose names are
/// not valid UTF-8 after Qt's own rows. Those rows have no row of the file system model behind
/// them: they map to no source index.
class WithUnlistedNames : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    /// Lists `folder`'s unlisted files that match the dialog's name filter patterns.
    void ShowFolder(const QString& folder, const QStringList& patterns) {
        // The cast holds because the dialog's setProxyModel has set its own file system model as
        // the source, so this must not run before that call.
        auto* files = static_cast<QFileSystemModel*>(sourceModel());
        // The old rows go while folder_ still names the old folder, since their parent and first
        // row are worked out from it. With 10 rows of Qt's and 3 unlisted files, rows 10 to 12 are
        // removed.
        if (!unlisted_.empty()) {
            const QModelIndex parent = mapFromSource(folder_);
            const int first = SourceRows(parent);
            beginRemoveRows(parent, first, first + static_cast<int>(unlisted_.size()) - 1);
            unlisted_.clear();
            endRemoveRows();
        }
        folder_ = files->index(folder);
        folderPath_ = folder;
        std::vector<Unlisted> found = Find(LocalPath(folder), patterns);
        // With nothing found there is no row to announce: the last row would come before the
        // first.
        if (found.empty() || !folder_.isValid())
            return;
        const QModelIndex parent = mapFromSource(folder_);
        const int first = SourceRows(parent);
        beginInsertRows(parent, first, first + static_cast<int>(found.size()) - 1);
        // The list changes only between the begin and end calls, because rowCount() reads its size
        // and views must see both change together.
        unlisted_ = std::move(found);
        endInsertRows();
    }

    /// The unlisted file at `index`, or nullptr for one of Qt's rows.
    const Unlisted* At(const QModelIndex& index) const {
        if (!IsUnlisted(index))
            return nullptr;
        // The place is counted from Qt's present number of rows, so it stays right when Qt's
        // model, which loads folders in the background, adds rows before these.
        const auto at = static_cast<std::size_t>(index.row() - SourceRows(index.parent()));
        return at < unlisted_.size() ? &unlisted_[at] : nullptr;
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        // Rows below Qt's count, and rows under other parents, are left to the base class; from
        // that count on they are unlisted files.
        if (!IsFolder(parent) || row < SourceRows(parent))
            return QIdentityProxyModel::index(row, column, parent);
        if (row >= rowCount(parent) || column < 0 || column >= columnCount(parent))
            return {};
        // Every unlisted row carries the same tag: the row number tells which file it is, and the
        // parent is the one folder shown.
        return createIndex(row, column, Tag());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (IsUnlisted(child))
            return mapFromSource(folder_);
        return QIdentityProxyModel::parent(child);
    }
    // Goes through index(), so the sibling of an unlisted row may well be one of Qt's rows.
    QModelIndex sibling(int row, int column, const QModelIndex& at) const override {
        if (IsUnlisted(at))
            return index(row, column, parent(at));
        return QIdentityProxyModel::sibling(row, column, at);
    }
    int rowCount(const QModelIndex& parent) const override {
        if (IsUnlisted(parent))
            return 0;
        const int rows = QIdentityProxyModel::rowCount(parent);
        return IsFolder(parent) ? rows + static_cast<int>(unlisted_.size()) : rows;
    }
    bool hasChildren(const QModelIndex& parent) const override {
        // The base class must not be asked about an unlisted row: it would map to an invalid
        // source index, which stands for the model's root.
        return !IsUnlisted(parent) && QIdentityProxyModel::hasChildren(parent);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !IsUnlisted(parent) && QIdentityProxyModel::canFetchMore(parent);
    }
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override {
        if (IsUnlisted(proxyIndex))
            return {};
        return QIdentityProxyModel::mapToSource(proxyIndex);
    }
    Qt::ItemFlags flags(const QModelIndex& at) const override {
        // Without the editable and drag flags these rows can be neither renamed in place nor
        // dragged.
        if (IsUnlisted(at))
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
        return QIdentityProxyModel::flags(at);
    }
    QVariant data(const QModelIndex& at, int role) const override {
        const Unlisted* file = At(at);
        if (file == nullptr)
            return QIdentityProxyModel::data(at, role);
        if (role == Qt::DecorationRole && at.column() == 0)
            return QFileIconProvider().icon(QAbstractFileIconProvider::File);
        if (role == QFileSystemModel::FileNameRole)
            return file->shown;
        // What the dialog takes for the chosen file; FileDialog::accept finds its bytes.
        if (role == QFileSystemModel::FilePathRole)
            return folderPath_ + QLatin1Char('/') + file->shown;
        // Other roles get an empty value, so the view uses its defaults.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        switch (at.column()) {
        case 0:
            return file->shown;
        case 1:
            return QLocale::system().formattedDataSize(file->size);
        case 2:
            return QStringLiteral("File");
        case 3:
            return QLocale::system().toString(file->modified, QLocale::ShortFormat);
        default:
            return {};
        }
    }

private:
    // The address of a static variable serves as a mark that no index made by the source model
    // carries.
    static void* Tag() {
        static char tag;
        return &tag;
    }
    bool IsUnlisted(const QModelIndex& at) const {
        return at.isValid() && at.model() == this && at.internalPointer() == Tag();
    }
    bool IsFolder(const QModelIndex& at) const {
        // The validity checks come first: an invalid folder_ would otherwise equal the empty
        // source index that an unmapped row gives.
        return folder_.isValid() && at.isValid() && !IsUnlisted(at) && mapToSource(at) == folder_;
    }
    // Calls the base class by name, as this class's own rowCount() already adds the unlisted
    // files.
    int SourceRows(const QModelIndex& parent) const {
        return QIdentityProxyModel::rowCount(parent);
    }

    static std::vector<Unlisted> Find(const std::string& folder, const QStringList& patterns) {
        std::vector<QRegularExpression> matchers;
        // The wildcard expressions are anchored, so a pattern has to fit the whole name: "*.kst"
        // takes "a.KST" but not "a.kst.old".
        for (const QString& pattern : patterns)
            matchers.emplace_back(QRegularExpression::wildcardToRegularExpression(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
        std::vector<Unlisted> found;
        std::error_code error;
        // A folder that cannot be opened sets `error` and gives an empty range, hence no rows.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // Valid names already have a row from Qt. Dot files and anything that is not a regular
            // file, folders included, are skipped too.
            if (IsValidUtf8(name) || name.front() == '.' || !entry.is_regular_file(error))
                continue;
            Unlisted file{name, QString::fromStdString(ValidUtf8(name)), 0, {}};
            const bool matches =
                matchers.empty() || std::any_of(matchers.begin(), matchers.end(),
                                                [&](const QRegularExpression& matcher) {
                                                    return matcher.match(file.shown).hasMatch();
                                                });
            if (!matches)
                continue;
            // When stat fails the file is still listed, with size 0 and no date.
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0) {
                file.size = status.st_size;
                file.modified = QDateTime::fromSecsSinceEpoch(status.st_mtime);
            }
            found.push_back(std::move(file));
        }
        // The directory iterator promises no order; sorting by bytes keeps the rows the same from
        // one listing to the next.
        std::sort(found.begin(), found.end(),
                  [](const Unlisted& a, const Unlisted& b) { return a.name < b.name; });
        return found;
    }

    // An index of the source model, not of this proxy. Being persistent, it follows the folder
    // when rows move and turns invalid when the folder's row goes.
    QPersistentModelIndex folder_;
    QString folderPath_;
    std::vector<Unlisted> unlisted_;
};

/// The patterns of a name filter such as "Kestrin 2000 file (*.KST) (*.kst)": its last
/// parentheses.
QStringList FilterPatterns(const QString& filter) {
    // Tied to the end of the text, so "Kestrin 2000 file (*.KST) (*.kst *.KST)" gives "*.kst" and
    // "*.KST" from the second pair.
    static const QRegularExpression last(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = last.match(filter);
    // No parentheses give no patterns, which Find takes as every name matching.
    if (!match.hasMatch())
        return {};
    return match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

/// Opens a listed file that Qt cannot see on a double click or Enter, which Qt would take for
/// a folder to go into.
class OpenOnActivation : public QObject {
public:
    OpenOnActivation(QAbstractItemView* view, WithUnlistedNames* names,
                     std::function<void(const QString&)> open)
        : QObject(view), view_(view), names_(names), open_(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const Unlisted* file = nullptr;
        // Double clicks arrive at the view's viewport but keys at the view itself, which is why
        // the filter is installed on both.
        if (event->type() == QEvent::MouseButtonDblClick && watched == view_->viewport()) {
            file =
                names_->At(view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        } else if (event->type() == QEvent::KeyPress && watched == view_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                file = names_->At(view_->currentIndex());
        }
        if (file == nullptr)
            return false;
        open_(file->shown);
        // Swallows the event so that the view does not activate the row as well.
        return true;
    }

private:
    QAbstractItemView* view_;
    WithUnlistedNames* names_;
    std::function<void(const QString&)> open_;
};

} // namespace

QString PathFromLocal(const std::string& bytes) {
    QString path;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = LeadLength(lead);
        const std::string sequence = bytes.substr(at, length);
        // A sequence cut off by the end of the string is shorter than its lead byte asks for and
        // fails the check too.
        if (lead >= 0x80 && (length == 1 || !IsValidUtf8(sequence))) {
            // In Latin-1 "é.k" the lead 0xE9 asks for three bytes, which are not valid together,
            // so it becomes U+DCE9. Only that one byte is passed over, and ".k" is then read
            // normally.
            path += QChar(static_cast<char16_t>(kFirstEscape + (lead - 0x80)));
            ++at;
            continue;
        }
        path += QString::fromUtf8(sequence);
        at += sequence.size();
    }
    return path;
}

std::string LocalPath(const QString& path) {
    std::string bytes;
    qsizetype runStart = 0;
    // Text between escapes is converted as a whole run, so surrogate pairs are never split before
    // toUtf8().
    const auto flush = [&](qsizetype end) {
        bytes += path.mid(runStart, end - runStart).toUtf8().toStdString();
    };
    for (qsizetype at = 0; at < path.size(); ++at) {
        const char16_t unit = path.at(at).unicode();
        // A low surrogate after a high one is half of a real character, not an escape: U+1F480 is
        // held as D83D DC80. U+DCE9 standing alone gives 0x80 + 0x69, which is 0xE9 again.
        const bool afterHigh = at > 0 && path.at(at - 1).isHighSurrogate();
        if (unit < kFirstEscape || unit > kLastEscape || afterHigh)
            continue;
        flush(at);
        bytes += static_cast<char>(0x80 + (unit - kFirstEscape));
        runStart = at + 1;
    }
    flush(path.size());
    return bytes;
}

std::optional<std::string> EntryByShownName(const std::string& folder, const QString& shownName) {
    const std::string wanted = shownName.toStdString();
    std::optional<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Both sides are compared as displayed. Valid names are passed over, since Qt can find
        // those itself.
        if (IsValidUtf8(name) || ValidUtf8(name) != wanted)
            continue;
        if (found)
            return std::nullopt; // two names read the same: which one is meant cannot be told
        found = name;
    }
    return found;
}

QString FileDialog::ChosenFile() const {
    if (result() != QDialog::Accepted)
        return {};
    // Comes before selectedFiles(), which knows this file only by its U+FFFD spelling, a path that
    // does not exist.
    if (!unlisted_.isEmpty())
        return unlisted_;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.constFirst();
}

void FileDialog::accept() {
    // Forgets an earlier pick, which ChosenFile() would otherwise prefer to the new one.
    unlisted_.clear();
    const QStringList files = selectedFiles();
    if (files.size() == 1) {
        // A name Qt cannot see: U+FFFD stands for bytes that are not UTF-8.
        const QFileInfo chosen(files.constFirst());
        // A file that exists under exactly this name is Qt's to handle, even with a real U+FFFD in
        // it.
        if (!chosen.exists() && chosen.fileName().contains(QChar(0xFFFD))) {
            const std::string folder = LocalPath(chosen.absolutePath());
            if (const auto name = EntryByShownName(folder, chosen.fileName())) {
                unlisted_ = PathFromLocal(folder + '/' + *name);
                // Skips QFileDialog::accept(), which would look for the shown name and refuse it
                // as missing. When no single entry matches, that function does get the last word.
                QDialog::accept();
                return;
            }
        }
    }
    QFileDialog::accept();
}

void FileDialog::TakeUnlisted(const QString& shownName) {
    // accept() reads the choice from selectedFiles(), which follows this field, so the name must
    // be in place first.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(shownName);
    accept();
}

void FileDialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    auto* files = findChild<QFileSystemModel*>();
    auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* details = findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    if (listing_ || files == nullptr || list == nullptr || details == nullptr)
        return; // the desktop's own dialog
    // The dialog may be shown more than once; the proxy and the connections are to be made only
    // the first time.
    listing_ = true;
    auto* names = new WithUnlistedNames(this);
    // Must come before the first showFolder, which needs the source model, and before the
    // selection is connected below, as a view gets a new selection model along with a new model.
    setProxyModel(names);
    const auto showFolder = [this, names](const QString& folder) {
        names->ShowFolder(folder, FilterPatterns(selectedNameFilter()));
    };
    showFolder(directory().absolutePath());
    connect(this, &QFileDialog::directoryEntered, names, showFolder);
    // The patterns are read at each listing, so listing the same folder again is enough to apply a
    // new filter.
    connect(this, &QFileDialog::filterSelected, names,
            [this, showFolder] { showFolder(directory().absolutePath()); });
    // Qt takes a row without a file of its own for no file: the name goes in by hand, and Open
    // is let through, which Qt disables for a name it cannot find.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, list, names] {
                const QModelIndexList rows = list->selectionModel()->selectedRows();
                if (rows.size() != 1 || names->At(rows.constFirst()) == nullptr)
                    return;
                if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(names->At(rows.constFirst())->shown);
                if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                    for (QAbstractButton* button : buttons->buttons())
                        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                            button->setEnabled(true);
            });
    for (QAbstractItemView* view : {list, details}) {
        auto* opener = new OpenOnActivation(
            view, names, [this](const QString& shownName) { TakeUnlisted(shownName); });
        view->installEventFilter(opener);
        view->viewport()->installEventFilter(opener);
    }
}

} // namespace kestrin
