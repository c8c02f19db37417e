#pragma once

#include <QString>
#include <QStringList>

namespace tav::cli {

// What the command line asks for.
struct Invocation {
    bool json = false;
    bool help = false;
    bool version = false;
    QString dataDirectory; // empty: the default support directory
    QString nodeUrl;       // empty: the build's node
    QString command;
    QStringList arguments;
};

// Reads the arguments after the program name. Options may stand anywhere before "--";
// everything after "--" is an argument. Throws CliError (usage) for an unknown option or an
// option without its value.
Invocation parseInvocation(const QStringList& arguments);

// The help text.
QString usageText();

} // namespace tav::cli
