#pragma once
// The commissioning record: one row per run of vtrlctl apply and line and
// per save of the wizard, in a database that several processes (and, with
// PostgreSQL, several line PCs) append to at once. Qt SQL: its SQLite driver
// for the one file a PC keeps by default, its PostgreSQL driver for a plant.
//
// A run is a JSON object (time, station, labels, port, unit, remote, profile,
// steps, verification, exit); the database keeps it whole beside the columns
// a summary asks for.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vtrl::record {

// The schema this program writes. A database of an older schema is brought
// up to it on opening, one step at a time; a newer one is refused.
inline constexpr int kSchemaVersion = 1;

// Where records go when nothing names a database: VTRLCFG_RECORD, else
// record.sqlite in the user's data folder ($XDG_DATA_HOME/vtrlcfg, usually
// ~/.local/share/vtrlcfg), shared by the wizard and vtrlctl.
QString DefaultLocation();

// Whether `where` names no database at all ("off").
bool IsOff(const QString& where);

// Whether `where` is a database (a postgresql:// URL, sqlite:PATH, or a file
// that is an SQLite database), as opposed to a JSON-lines file of old.
bool IsDatabase(const QString& where);

class Store {
public:
    // Opens the database `where` (a postgresql://user:password@host:port/name
    // URL, sqlite:PATH or a PATH), creating or migrating its schema; null with
    // `error` set when it cannot be had.
    static std::unique_ptr<Store> Open(const QString& where, QString& error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Appends one run; the error, empty on success.
    QString Append(const QJsonObject& run);
    // Every run, oldest first; nullopt with `error` set when they cannot be read.
    std::optional<QList<QJsonObject>> Runs(QString& error);
    // The version the database holds.
    int SchemaVersion() const { return version_; }
    // "SQLite /path" or "PostgreSQL host:port/name", for messages.
    const QString& Name() const { return name_; }

private:
    Store() = default;
    QString Migrate();

    QString connection_;
    QString name_;
    bool postgres_ = false;
    int version_ = 0;
};

// The runs of a JSON-lines file (apply --report); lines that are no run are
// counted in `unreadable`.
std::optional<QList<QJsonObject>> ReadJsonLines(const QString& path, int& unreadable, QString& error);

}  // namespace vtrl::record
