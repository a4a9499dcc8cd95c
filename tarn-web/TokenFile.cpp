// SPDX-License-Identifier: GPL-3.0-or-later
#include "TokenFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {

// Keeps the token a browser must show in a file under the user's configuration folder.
// loadOrCreate() makes the token and its file when the file is absent; otherwise it narrows the
// permissions if they are too wide, reads the first line and checks its form. When another process
// creates the file in between, the creating path falls through to the reading one, so both end up
// with the same token.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QByteArray newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four words are 16 bytes, which toHex() turns into 32 lower-case digits: the form
    // isWellFormed() accepts. Upper-case digits would be refused on the next read.
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

} // namespace

namespace TokenFile {

QString defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tarn-Relays/tarn-web.token");
}

bool isWellFormed(const QByteArray &token)
{
    if (token.size() != 32)
        return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray loadOrCreate(const QString &path, QString *error, QString *note)
{
    QFile file(path);
    if (!file.exists()) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("cannot make the folder of %1").arg(path);
            return {};
        }
        const QByteArray token = newToken();
        // Created with the owner's permissions from the start: never readable by others, not even
        // for a moment. NewOnly: a second tarn-web starting at the same time keeps the first one's.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly)) {
            // Token and newline make 33 bytes. flush() pushes out QFile's buffer here, so a full
            // disk counts as a failed write instead of passing unnoticed.
            const bool written = file.write(token + '\n') == token.size() + 1 && file.flush();
            file.close();
            if (!written) {
                // A fragment left behind would fail isWellFormed() at each later start; without
                // the file, the next start makes a new token.
                file.remove();
                *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
                return {};
            }
            return token;
        }
        // The file existing now means another process won the race; its token is read below.
        if (!file.exists()) {
            *error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
            return {};
        }
    }
    // The User bits describe the current user and come along with the Owner bits, so they are
    // masked out. Mode 0600 leaves nothing here; 0640 leaves the group's read bit and is narrowed.
    if ((file.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0) {
        if (!file.setPermissions(kOwnerOnly)) {
            *error = QStringLiteral("%1 can be read by others and cannot be narrowed: %2")
                         .arg(path, file.errorString());
            return {};
        }
        if (note)
            *note = QStringLiteral("%1 could be read by others; it is now its owner's alone. Delete it for "
                                   "a new token if someone may have seen it")
                        .arg(path);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    // At most 255 bytes are read, however large the file is; trimmed() drops the newline.
    const QByteArray token = file.readLine(256).trimmed();
    if (!isWellFormed(token)) {
        *error =
            QStringLiteral("%1 does not hold a token (32 hex digits); delete it for a new one").arg(path);
        return {};
    }
    return token;
}

} // namespace TokenFile
