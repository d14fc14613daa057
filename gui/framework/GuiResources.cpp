/*
 * Loads numbered resources after registering the library's bundle once. Icons are cached per id
 * behind a mutex, bitmaps are read fresh on each call, and the string table is parsed on first use
 * into a hash kept for the process. Each table line is split at its first tab into an id and an
 * escaped text.
 */
#include "GuiResources.h"

#include <QFile>
#include <QHash>
#include <QTextStream>
#include <mutex>

// Outside any namespace, as Qt's macro requires.
static void InitVintrellResources() { Q_INIT_RESOURCE(vintrell); }

namespace {

const QHash<int, QString>& StringTable() {
    // The static local is initialised once, even with concurrent callers. An unreadable file
    // leaves the table empty, so every lookup then yields an empty string.
    static const QHash<int, QString> table = [] {
        InitGuiResources();
        QHash<int, QString> strings;
        QFile file(QStringLiteral(":/strings.txt"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return strings;
        QTextStream in(&file);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            int id = 0;
            QString text;
            // Malformed lines are skipped; a repeated id replaces the earlier text.
            if (ParseStringTableLine(line, id, text)) strings.insert(id, text);
        }
        return strings;
    }();
    return table;
}

}  // namespace

void InitGuiResources() {
    static std::once_flag once;
    std::call_once(once, InitVintrellResources);
}

QIcon LoadIconResource(int id) {
    // Made once per id: the tray and the lists ask again and again, and each QIcon made from
    // a file reads and decodes it anew. Never destroyed, so none is destroyed after Qt's
    // clean-up at exit.
    static std::mutex mutex;
    static auto* icons = new QHash<int, QIcon>();
    std::lock_guard lock(mutex);
    if (const auto found = icons->constFind(id); found != icons->constEnd()) return *found;
    InitGuiResources();
    const QString path = QStringLiteral(":/icons/%1.png").arg(id);
    QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
    icons->insert(id, icon);
    return icon;
}

QImage LoadBitmapResource(int id) {
    InitGuiResources();
    return QImage(QStringLiteral(":/bitmaps/%1.png").arg(id));
}

QString LoadResourceString(int id) { return StringTable().value(id); }

bool ParseStringTableLine(const QString& line, int& id, QString& text) {
    const qsizetype tab = line.indexOf('\t');
    // Rejects a line with no tab (-1) or one starting with a tab (empty id).
    if (tab <= 0) return false;
    bool isNumber = false;
    id = line.left(tab).toInt(&isNumber);
    if (!isNumber) return false;
    text.clear();
    for (qsizetype i = tab + 1; i < line.size(); ++i) {
        QChar c = line[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // A trailing lone backslash makes the whole line invalid.
        if (++i >= line.size()) return false;
        switch (line[i].unicode()) {
            case 'r': text += '\r'; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case '\\': text += '\\'; break;
            default: return false;
        }
    }
    return true;
}
