/*
 * Puts a temporary bin directory at the front of PATH for the lifetime of one object, so that
 * tools looked up by name there, also by child processes, are the scripts written by the
 * constructor. Scripts and methods meet only in the files of the state directory: the scripts
 * store values and logs there, and the methods read them or leave markers that change how the next
 * write behaves. PATH and FAKE_PROXY_STATE belong to the whole process, so two objects must not be
 * alive at once.
 */
#pragma once
// Fake gsettings / kreadconfig / kwriteconfig programs for system-proxy tests: shell scripts that
// record their argv and keep each key in a file of a state directory. A gsettings key can be made
// to refuse writes, or to hold a write until released (a desktop tool caught mid-way).
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include "support/temp_dir.h"

namespace qn::test {

class FakeDesktopTools {
public:
    FakeDesktopTools() : _oldPath(qgetenv("PATH")) {
        QDir(_dir.path()).mkpath("bin");
        QDir(_dir.path()).mkpath("state");
        // A get of a key without a file prints a built-in default. A held set creates "hanging"
        // before it waits and removes it after storing the value, so once the marker has gone the
        // write is done.
        write("gsettings", R"(#!/bin/sh
d="$FAKE_PROXY_STATE"
echo "gsettings $*" >> "$d/argv.log"
echo "LD=${LD_LIBRARY_PATH:-unset}" >> "$d/env.log"
f="$d/gs_$2_$3"
case "$1" in
  get) if [ -f "$f" ]; then cat "$f"; else case "$3" in
         mode) echo "'none'";; ignore-hosts) echo "['localhost', '127.0.0.0/8', '::1']";; port) echo 0;; *) echo "''";;
       esac; fi;;
  set) if [ -f "$d/fail_set_$2_$3" ]; then echo "refused" >&2; exit 1; fi
       if [ -f "$d/hang_set_$2_$3" ]; then
         : > "$d/hanging"
         while [ -f "$d/hang_set_$2_$3" ]; do sleep 0.02; done
       fi
       printf '%s\n' "$4" > "$f"
       rm -f "$d/hanging";;
  *) exit 1;;
esac
)");
        // One body serves four names and tells reading from writing by its own name. The group is
        // skipped, so equal keys of two groups share one file.
        const char* kde = R"(#!/bin/sh
d="$FAKE_PROXY_STATE"
me=$(basename "$0")
echo "$me $*" >> "$d/argv.log"
key=""; val=""; del=0
while [ $# -gt 0 ]; do
  case "$1" in --file|--group) shift;; --key) shift; key="$1";; --delete) del=1;; *) val="$1";; esac
  shift
done
f="$d/kde_$key"
case "$me" in kread*) if [ -f "$f" ]; then cat "$f"; fi; exit 0;; esac
if [ $del = 1 ]; then rm -f "$f"; else printf '%s\n' "$val" > "$f"; fi
)";
        for (const char* name : {"kreadconfig5", "kwriteconfig5", "kreadconfig6", "kwriteconfig6"}) write(name, kde);
        qputenv("FAKE_PROXY_STATE", state().toUtf8());
        // The old PATH stays behind the fakes because the scripts themselves need cat, sleep and
        // basename.
        qputenv("PATH", (bin() + ":" + QString::fromLocal8Bit(_oldPath)).toUtf8());
    }
    ~FakeDesktopTools() {
        qputenv("PATH", _oldPath);
        qunsetenv("FAKE_PROXY_STATE");
    }
    QString bin() const { return _dir.path() + "/bin"; }
    QString state() const { return _dir.path() + "/state"; }
    QString path(const QString& name) const { return _dir.path() + "/" + name; }

    // Value of a gsettings key ("" when never set), e.g. gnome("org.gnome.system.proxy", "mode").
    QString gnome(const QString& schema, const QString& key) const { return read("gs_" + schema + "_" + key); }
    // Writes the state file directly, so it leaves no trace in argv.log and is neither refused nor
    // held.
    void setGnome(const QString& schema, const QString& key, const QString& value) const {
        writeState("gs_" + schema + "_" + key, value);
    }
    QString kde(const QString& key) const { return read("kde_" + key); }
    bool kdeHas(const QString& key) const { return QFile::exists(state() + "/kde_" + key); }
    void failSet(const QString& schema, const QString& key, bool fail) const {
        if (fail) writeState("fail_set_" + schema + "_" + key, "1");
        else QFile::remove(state() + "/fail_set_" + schema + "_" + key);
    }
    void holdSet(const QString& schema, const QString& key) const { writeState("hang_set_" + schema + "_" + key, "1"); }
    void releaseSet(const QString& schema, const QString& key) const {
        QFile::remove(state() + "/hang_set_" + schema + "_" + key);
    }
    bool holding() const { return QFile::exists(state() + "/hanging"); }
    QString argvLog() const { return read("argv.log"); }
    QString envLog() const { return read("env.log"); }

private:
    void write(const QString& name, const char* body) {
        QFile f(bin() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(body);
        f.close();
        // Without the execute bit the PATH lookup would pass over the script.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A missing file reads as an empty string. Trimming drops the final newline but keeps the
    // quotes, as in "'manual'".
    QString read(const QString& name) const {
        QFile f(state() + "/" + name);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).trimmed();
    }
    void writeState(const QString& name, const QString& value) const {
        QFile f(state() + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write((value + "\n").toUtf8());
    }
    qn::test::TempDir _dir;
    QByteArray _oldPath;
};

} // namespace qn::test
