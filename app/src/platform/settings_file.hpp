#pragma once

#include "core/async.hpp"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <optional>

namespace tav {

// One JSON object of texts in "settings/<fileName>" under a support directory. The directory
// is kept at mode 700 and the file at 600 on every access; writes run one after another in
// call order and replace the file atomically.
class SettingsFile {
public:
    // `restrictFailed` and `malformed` are the texts of the failures this file reports: a
    // mode that cannot be set (followed by the path) and content that is not a JSON object.
    SettingsFile(QString supportDirectory, QString fileName, QString restrictFailed,
                 QString malformed);

    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<void> write(QString key, QString value);

    QString path() const;

private:
    QMap<QString, QString> _readAll();
    void _writeValue(const QString& key, const QString& value);
    QString _settingsFile();
    void _restrict(const QString& entry, unsigned mode);

    QString _supportDirectory;
    QString _fileName;
    QString _restrictFailed;
    QString _malformed;
    SerialQueue _writeChain;
};

} // namespace tav
