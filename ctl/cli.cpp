#include "ctl/cli.h"
#include "ctl/command.h"

#include "portnames.h"
#include "vtrl_version.h"

#include <QCommandLineParser>

namespace vtrl::ctl {

namespace {

bool g_catchStopSignals = false;

const QString kHelpEpilog = QStringLiteral(R"(
Commands (vtrlctl help COMMAND, or COMMAND --help, tells more):
  ports [--watch] [--json]      the COM ports, their devices, whether each is free and who
                                holds it; --watch follows ports coming and going
  info --port P [--json]        address, versions and configuration of the attached device
  discover --port P [--json]    search for remote devices (about 20 s)
  read --port P [--remote ADDR] -o FILE [--include-pin] [--json]
                                save the device's settings (and the remote's) as a profile
  apply --port P FILE|- [--remote ADDR|bonded] [--no-flash] [--dry-run] [--label K=V]...
                                put a profile on the device (and its remote), save it in
                                flash, verify it by a fresh read and record the run
  verify --port P FILE|- [--remote ADDR|bonded]
                                whether the device holds the profile; nothing is written
  line FILE --port P... | --all [--manifest CSV | --name PATTERN] [--label K=V]...
                                commission unit after unit on many ports at once
  report [DB|LOG] [--unit ADDR] [--export] [--json]
                                units done and failed, and why, per station and per day

P is a COM number (3, COM3, -p3), a device path (/dev/ttyUSB0) or name (ttyUSB0).
ADDR is 12 hex digits. --trace FILE (or -) logs every frame sent and received.
-q prints errors only, -v every step as it starts; --timeout MS waits MS for each answer.
Records go to --record DB (a file, sqlite:FILE or postgresql://user:pw@host:port/name),
else to $VTRLCFG_RECORD, else to ~/.local/share/vtrlcfg/record.sqlite (on Windows
%LOCALAPPDATA%\vtrlcfg\record.sqlite); "off" keeps none.

Exit codes:
  0  done
  1  an output, trace, report or record could not be written (the old file is kept)
  2  usage or profile error (also a profile that does not fit the device)
  3  port error: cannot open, write or read the port, or the device vanished
  4  the device refused a step, or its application version is older than V2.09
  5  the device did not answer a step in time, or its answers failed their checksum
  6  verification: the device does not hold what the profile says
  7  report: the latest run of at least one unit failed
  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (the device is told with Abort);
                 on Windows by the console closing, Ctrl-C or Ctrl-Break, logoff or shutdown
)");

struct OptionInfo {
    const char* name;
    const char* shortName;
    const char* value;
    const char* text;
    bool repeatable = false;
};

const OptionInfo kOptions[] = {
    {"port", "p", "P", "COM number (3, COM3), device path (/dev/ttyUSB0) or device name (ttyUSB0); for line also a pattern (/dev/ttyUSB*), and repeatable."},
    {"remote", nullptr, "ADDR", "Address of the remote device (12 hex digits), or \"bonded\": the one the device is bonded to."},
    {"output", "o", "FILE", "Profile file to write (- for standard output); an old file is replaced only once the new one is complete."},
    {"json", nullptr, nullptr, "Machine-readable output on standard output."},
    {"include-pin", nullptr, nullptr, "Write the PIN into the profile (file readable by its owner only) and show it in the trace."},
    {"no-flash", nullptr, nullptr, "Apply without saving to flash."},
    {"dry-run", nullptr, nullptr, "Read the device and print what apply would change, key by key; write nothing."},
    {"trace", nullptr, "FILE", "Log every frame sent and received to FILE (- for standard error)."},
    {"report", nullptr, "LOG", "Append one JSON line about this run to LOG (shared by parallel runs)."},
    {"watch", nullptr, nullptr, "Print ports as they come and go, until Ctrl-C."},
    {"quiet", "q", nullptr, "Print errors only."},
    {"verbose", "v", nullptr, "Print every step as it starts."},
    {"timeout", nullptr, "MS", "Wait MS milliseconds for each answer (1 to 600000) instead of each step's own time."},
    {"label", nullptr, "KEY=VALUE", "A label for the record (station=3, order=WO-1182); repeatable.", true},
    {"record", nullptr, "DB", "The record database: a file, sqlite:FILE, postgresql://user:password@host:port/name, or off."},
    {"unit", nullptr, "ADDR", "The history of one unit, by its address."},
    {"export", nullptr, nullptr, "Every run as one JSON line on standard output."},
    {"all", nullptr, nullptr, "Every free USB adapter, and those plugged in later."},
    {"manifest", nullptr, "CSV", "Per-unit values: lines of address,name,pin (a header line is allowed)."},
    {"name", nullptr, "PATTERN", "Names for the units, from a counter: PUMP-{n:03} gives PUMP-001, PUMP-002, ..."},
    {"first", nullptr, "N", "The counter's first value for --name (1)."},
    {"redo", nullptr, nullptr, "Commission again a unit that already holds the profile by the record."},
    {"units", nullptr, "N", "Stop after N units (done or failed) in all."},
    {"once", nullptr, nullptr, "Each slot commissions one unit, then ends."},
};

struct CommandInfo {
    const char* name;
    QStringList options;
    const char* usage;
    const char* about;
    CommandRunner run;
};

const QStringList kCommon = {QStringLiteral("quiet"), QStringLiteral("verbose"), QStringLiteral("timeout")};

const CommandInfo kCommands[] = {
    {"ports", {QStringLiteral("json"), QStringLiteral("watch")}, "vtrlctl ports [--watch] [--json]",
     "Lists the COM ports, each with its device path and whether it is free, in use\n"
     "(by which program, where that can be found) or refused for lack of permission;\n"
     "USB adapters with vendor, product, USB ID, serial number and /dev/serial/by-id\n"
     "path. The kernel's console is marked and left alone unless named. Nothing is\n"
     "opened but the paths of VTRLCFG_PORTS (added from COM97 on).\n"
     "--watch prints the free ports there are, then one line for each that comes or\n"
     "goes, until SIGINT or SIGTERM (exit 0); with --json one JSON object a line.", &RunPorts},
    {"info", QStringList{QStringLiteral("port"), QStringLiteral("json"), QStringLiteral("trace")} + kCommon,
     "vtrlctl info --port P [--json] [--trace FILE]",
     "Shows the attached device's address, application and Bluetooth versions and\n"
     "configuration, as the wizard's COM port page does. \"Power Class\" is the\n"
     "device's hardware class: class 2 has power levels 0 to 7, the others 0 to 4.", &RunInfo},
    {"discover", QStringList{QStringLiteral("port"), QStringLiteral("json"), QStringLiteral("trace")} + kCommon,
     "vtrlctl discover --port P [--json] [--trace FILE]",
     "Searches for remote devices (about 20 s, progress on standard error) and lists\n"
     "the address and name of each one found.", &RunDiscover},
    {"read",
     QStringList{QStringLiteral("port"), QStringLiteral("remote"), QStringLiteral("output"), QStringLiteral("include-pin"),
                 QStringLiteral("json"), QStringLiteral("trace")} + kCommon,
     "vtrlctl read --port P [--remote ADDR|bonded] -o FILE|- [--include-pin] [--json] [--trace FILE]",
     "Saves the attached device's settings as a profile; with --remote also the remote\n"
     "device's, bonding with it first when the pair is not bonded. A FILE that is a\n"
     "regular file is replaced only when the new profile is written whole (on any\n"
     "failure the old one stays); a device or a FIFO is written to; a folder is refused.", &RunRead},
    {"apply",
     QStringList{QStringLiteral("port"), QStringLiteral("remote"), QStringLiteral("no-flash"), QStringLiteral("dry-run"),
                 QStringLiteral("include-pin"), QStringLiteral("json"), QStringLiteral("trace"), QStringLiteral("report"),
                 QStringLiteral("label"), QStringLiteral("record")} + kCommon,
     "vtrlctl apply --port P FILE|- [--remote ADDR|bonded] [--no-flash] [--dry-run] [--label K=V]... [--record DB] [--json] [--trace FILE]",
     "Puts a profile (FILE, or - for standard input) on the attached device and, with\n"
     "--remote, on the remote device of a Cable Replacement pair; saves it in flash and\n"
     "verifies it by a fresh read. Keys the profile leaves out keep the device's value.\n"
     "A failure or a stop (Ctrl-C) before the save sends Abort and says which settings\n"
     "the device took. Every run is appended to the record (--record); --report LOG\n"
     "also appends it to a JSON-lines file. --dry-run reads the device and prints what\n"
     "would change, key by key, and writes nothing.", &RunApply},
    {"verify", QStringList{QStringLiteral("port"), QStringLiteral("remote"), QStringLiteral("trace")} + kCommon,
     "vtrlctl verify --port P FILE|- [--remote ADDR|bonded] [--trace FILE]",
     "Reads the attached device (and its remote, when it is bonded to it) and exits 0\n"
     "when it holds every setting of the profile, 6 with the differences when not.\n"
     "Nothing is written to the device.", &RunVerify},
    {"line",
     QStringList{QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("remote"), QStringLiteral("no-flash"),
                 QStringLiteral("manifest"), QStringLiteral("name"), QStringLiteral("first"), QStringLiteral("redo"),
                 QStringLiteral("units"), QStringLiteral("once"), QStringLiteral("label"), QStringLiteral("record")} + kCommon,
     "vtrlctl line FILE (--port P... | --all) [--manifest CSV | --name PATTERN [--first N]] [--remote bonded] [--label K=V]... [--record DB] [--units N | --once] [--redo]",
     "Commissions units on many ports at once, one slot per port. Each slot waits for\n"
     "a device to answer, checks its function and version, applies the profile with\n"
     "the unit's own values (--manifest, --name), saves, verifies by a fresh read and\n"
     "records the unit, then waits for it to go (no answer, or a hang-up) and for the\n"
     "next. A unit the record shows done with this profile, and that holds it, is\n"
     "not done again unless --redo. On a terminal a live table shows every slot;\n"
     "elsewhere one line per event, naming the slot. SIGINT or SIGTERM stops every\n"
     "slot (a unit in the middle is told with Abort) and exits with 128 + the signal;\n"
     "--units N and --once end it with 0 when every unit was done, else with the\n"
     "exit code of the last unit that failed.", &RunLine},
    {"report",
     {QStringLiteral("json"), QStringLiteral("unit"), QStringLiteral("export"), QStringLiteral("record")},
     "vtrlctl report [DB|LOG] [--unit ADDR] [--export] [--json]",
     "Summarises the record (a database, or the default one) or a JSON-lines file of\n"
     "apply --report: runs, units done and failed, the latest failure of each failed\n"
     "unit, the causes of failure, and units per station and per day. --unit gives one\n"
     "unit's history; --export every run as JSON lines. Exits 7 when the latest run\n"
     "of any unit failed, so that a line script can stop.", &RunReport},
};

const OptionInfo* FindOption(const QString& name)
{
    for (const OptionInfo& o : kOptions)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

QString LongName(const QString& option)
{
    for (const OptionInfo& o : kOptions)
        if (o.shortName && option == QLatin1String(o.shortName))
            return QLatin1String(o.name);
    return option;
}

const CommandInfo* FindCommand(const QString& name)
{
    for (const CommandInfo& c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

QString CommandHelp(const CommandInfo& c)
{
    QString text = QStringLiteral("Usage: %1\n\n%2\n\nOptions:\n").arg(QLatin1String(c.usage), QLatin1String(c.about));
    for (const OptionInfo& o : kOptions) {
        if (!c.options.contains(QLatin1String(o.name)))
            continue;
        QString names = o.shortName ? QStringLiteral("-%1, --%2").arg(QLatin1String(o.shortName), QLatin1String(o.name))
                                    : QStringLiteral("    --%1").arg(QLatin1String(o.name));
        if (o.value)
            names += QLatin1Char(' ') + QLatin1String(o.value);
        text += QStringLiteral("  %1  %2\n").arg(names, -22).arg(QLatin1String(o.text));
    }
    text += QStringLiteral("  %1  Show this help.\n\nExit codes: see vtrlctl --help.\n").arg(QStringLiteral("-h, --help"), -22);
    return text;
}

// "-p97" and "-o-" as "-p 97" and "-o -"; the parser reads single-dash words as long options.
QStringList ExpandShortOptions(const QStringList& args)
{
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (i > 0 && a.size() > 2 && a.at(0) == QLatin1Char('-') && (a.at(1) == QLatin1Char('p') || a.at(1) == QLatin1Char('o'))
            && !a.mid(1).startsWith(QLatin1String("port")) && !a.mid(1).startsWith(QLatin1String("output"))) {
            out << a.left(2) << a.mid(a.at(2) == QLatin1Char('=') ? 3 : 2);
            continue;
        }
        out << a;
    }
    return out;
}


}  // namespace

void CatchStopSignals() { g_catchStopSignals = true; }

bool StopSignalsWanted() { return g_catchStopSignals; }

Timeouts TimeoutsFromEnvironment()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("VTRLCTL_TIME_SCALE").toDouble(&ok);
    if (ok && scale > 0 && scale <= 1)
        return Timeouts{}.Scaled(scale);
    return Timeouts{};
}

namespace {

int RunParsed(const QStringList& args, QTextStream& out, QTextStream& err, const Timeouts& timeouts)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads, saves and applies the settings of Vantrel radio devices."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    parser.addOption(help);
    parser.addOption(version);
    for (const OptionInfo& o : kOptions) {
        QStringList names{QLatin1String(o.name)};
        if (o.shortName)
            names.prepend(QLatin1String(o.shortName));
        parser.addOption(o.value ? QCommandLineOption(names, QLatin1String(o.text), QLatin1String(o.value))
                                 : QCommandLineOption(names, QLatin1String(o.text)));
    }
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("ports, info, discover, read, apply, verify, line or report."));

    const auto usage = [&](const QString& text) {
        err << "vtrlctl: " << text << "\nTry vtrlctl --help.\n";
        err.flush();
        return kExitUsage;
    };
    if (!parser.parse(ExpandShortOptions(args)))
        return usage(parser.errorText());
    if (parser.isSet(version)) {
        out << "vtrlctl " << kVersion << '\n';
        return kExitDone;
    }
    QStringList positional = parser.positionalArguments();
    bool wantHelp = parser.isSet(help);
    if (!positional.isEmpty() && positional.front() == QLatin1String("help")) {
        positional.removeFirst();
        wantHelp = true;
    }
    const CommandInfo* command = positional.isEmpty() ? nullptr : FindCommand(positional.front());
    if (!positional.isEmpty() && !command)
        return usage(QStringLiteral("unknown command \"%1\"; use ports, info, discover, read, apply, verify, line or report").arg(positional.front()));
    if (wantHelp) {
        out << (command ? CommandHelp(*command) : parser.helpText() + kHelpEpilog);
        return kExitDone;
    }
    if (!command)
        return usage(QStringLiteral("no command given"));
    const QString name = positional.front();
    QStringList seen;
    for (const QString& option : parser.optionNames()) {
        const QString longName = LongName(option);
        if (!command->options.contains(longName))
            return usage(QStringLiteral("--%1 does not apply to %2").arg(longName, name));
        // The last of two would win silently, and send frames to a port nobody meant.
        const OptionInfo* info = FindOption(longName);
        const bool repeatable = (info && info->repeatable) || (longName == QLatin1String("port") && name == QLatin1String("line"));
        if (seen.contains(longName) && !repeatable)
            return usage(QStringLiteral("--%1 is given twice; give it once").arg(longName));
        seen << longName;
    }
    const bool takesFile = name == QLatin1String("apply") || name == QLatin1String("verify") || name == QLatin1String("line");
    if (name == QLatin1String("report")) {
        if (positional.size() > 2)
            return usage(QStringLiteral("report takes one database or file at most"));
    } else if (!takesFile && positional.size() > 1) {
        return usage(QStringLiteral("%1 takes no file argument (\"%2\")").arg(name, positional.at(1)));
    }
    Timeouts t = timeouts;
    if (parser.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        const int ms = parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || ms < 1 || ms > 600'000)
            return usage(QStringLiteral("--timeout %1: give the milliseconds to wait for each answer, 1 to 600000")
                             .arg(parser.value(QStringLiteral("timeout"))));
        t = t.EachAnswer(Millis{ms});
    }
    serial::RegisterPortsFromEnvironment();
    return command->run(parser, out, err, t);
}

}  // namespace

int RunCli(const QStringList& args, QTextStream& out, QTextStream& err, const Timeouts& timeouts)
{
    int code = RunParsed(args, out, err, timeouts);
    // Output that never arrived is a failure, whatever the command did.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        err << "vtrlctl: cannot write the output: " << StreamError(out) << '\n';
        err.flush();
        if (code == kExitDone)
            code = kExitFailure;
    }
    return code;
}

}  // namespace vtrl::ctl