#pragma once

// The chat files shared with one contact, newest first: a page pushed over the contact's
// profile. A tap hands the attachment to the opener, which fetches, decrypts and opens it;
// the address alone would only ever show ciphertext.

#include "data/models.hpp"

#include <QAbstractListModel>
#include <QWidget>
#include <functional>

class QListView;

namespace tav {

class ContactFilesModel : public QAbstractListModel {
public:
    enum Role {
        FileNameRole = Qt::UserRole + 1,
        SourceRole, // "我发送 · 2026-01-02"
        IconRole,
    };

    explicit ContactFilesModel(QList<ChatEntry> entries, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const ChatEntry& entryAt(int row) const { return _entries[row]; }

private:
    QList<ChatEntry> _entries;
    QList<ChatAttachment> _attachments;
};

class ContactFilesScreen : public QWidget {
public:
    // `entries` are messages that each carry one attachment, in the order shown.
    ContactFilesScreen(const QString& name, QList<ChatEntry> entries,
                       std::function<void(const ChatAttachment&)> onOpen,
                       std::function<void()> onBack, QWidget* parent = nullptr);

    ContactFilesModel* model() const { return _model; }
    QListView* view() const { return _view; }

private:
    ContactFilesModel* _model;
    QListView* _view;
};

} // namespace tav
