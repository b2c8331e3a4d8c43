#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// A home, configuration, data, cache, runtime and temporary folder of a test's own below
// base, put into env, so a program started with it never touches the user's.
inline void useOwnUserFolders(const QString& base, QProcessEnvironment& env)
{
    const struct
    {
        const char* folder;
        const char* variable;
    } places[] = {{"home", "HOME"},
                  {"config", "XDG_CONFIG_HOME"},
                  {"data", "XDG_DATA_HOME"},
                  {"cache", "XDG_CACHE_HOME"},
                  {"runtime", "XDG_RUNTIME_DIR"},
                  {"tmp", "TMPDIR"}};
    for (const auto& place : places) {
        QDir().mkpath(base + "/" + place.folder);
        env.insert(place.variable, base + "/" + place.folder);
    }
    QFile::setPermissions(base + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
