#pragma once

// The settings of one support directory: one JSON object per feature in
// "settings/<file>", each read and written as the typed record of its feature (the records
// are in platform/settings_records.hpp). Secrets never go here; they stay in the keychain or
// the wallet.

#include "core/json_reader.hpp"

#include <QString>
#include <functional>
#include <optional>

namespace tav {

class SettingsStore {
public:
    explicit SettingsStore(QString supportDirectory);

    QString directory() const;
    QString path(const QString& fileName) const;

    // The record of its feature; the record's defaults when its file does not exist yet.
    // Throws FileSystemError when the file cannot be read or its mode set (the text names
    // the path), FormatError with the record's own text when the file is not a JSON object.
    template <typename Record> Record read() const {
        Record record;
        _read(Record::fileName(), Record::malformed(),
              [&record](const json::Json& object) { record = Record::fromJson(object); });
        return record;
    }

    // Replaces the record's file atomically (mode 600, the directory 700). Keys the record
    // does not know are kept, so that an older build does not drop what a newer one wrote.
    // Throws as read does; nothing is written then.
    template <typename Record> void write(const Record& record) {
        _write(Record::fileName(), Record::malformed(), true,
               [&record](json::Json& object) { record.toJson(object); });
    }

    // Replaces the record's file with the record alone, whatever the file held (a damaged
    // file included). Throws FileSystemError when nothing could be written.
    template <typename Record> void replace(const Record& record) {
        _write(Record::fileName(), Record::malformed(), false,
               [&record](json::Json& object) { record.toJson(object); });
    }

    // A text of an older file of texts (key → text), to carry a value over once. Nullopt
    // when the file or the key does not exist or the value is not a text, a number or a
    // boolean; throws as read does.
    std::optional<QString> readText(const QString& fileName, const QString& key) const;

private:
    QString _prepareDirectory() const;
    json::Json _object(const QString& fileName, const QString& malformed) const;
    void _read(const QString& fileName, const QString& malformed,
               const std::function<void(const json::Json&)>& take) const;
    void _write(const QString& fileName, const QString& malformed, bool keepOthers,
                const std::function<void(json::Json&)>& fill);

    QString _supportDirectory;
};

} // namespace tav
