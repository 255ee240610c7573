// velarion-demo-site --port N [--https-port N] [--scenario FILE] [--https-cert F --https-key F]
// Serves the simulated site on 127.0.0.1 until it is asked to stop (Ctrl+C, SIGTERM, a closed console).
// velarion-demo-site --make-test-certificates DIR writes ca.pem, server.pem and server.key and ends.

#include "demo_site.h"

#include "core/command_line.h"
#include "core/stop_signals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Reads the command line into Options, then does one of two things. With --make-test-certificates
// it writes the certificates and ends. Otherwise it builds a DemoSite from a scenario file or the
// built-in demo scenario and starts it on http, and on https too when a certificate is given. It
// prints the addresses and the logins on stdout, then runs the Qt event loop until a stop signal
// quits it. Usage errors end the process with code 2 through refuse; failures while making
// certificates, loading the scenario or starting the site print the exception and return 1.
struct Options {
    int port = 0;
    int httpsPort = 0;
    std::string scenario, cert, key, certificatesDir;
};

// The reason and the usage on stderr, exit code 2.
[[noreturn]] void refuse(const QString &reason, const QString &usage)
{
    std::cerr << "velarion-demo-site: " << reason.toStdString() << "\n" << usage.toStdString();
    std::exit(2);
}

// Accepts only whole numbers from 0 to 65535. A 0 passes through, and start or startHttps then
// picks a free port. Text such as "80x" or "70000" is refused with exit code 2.
int portNumber(const QString &text, const QString &usage)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        refuse(QStringLiteral("not a port number: ") + text, usage);
    return port;
}

Options parse(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The simulated dating site and update server on 127.0.0.1, for tests, demos and training. "
        "Serves until Ctrl+C or SIGTERM."));
    const StandardOptions standard = addStandardOptions(parser);
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The site's port (0: a free one)."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption httpsPort(QStringLiteral("https-port"), QStringLiteral("The update server's https port."),
                                       QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption scenario(QStringLiteral("scenario"), QStringLiteral("A scenario file (JSON)."),
                                      QStringLiteral("file"));
    const QCommandLineOption cert(QStringLiteral("https-cert"), QStringLiteral("Certificate (PEM) for https."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("https-key"), QStringLiteral("Private key (PEM) for https."),
                                 QStringLiteral("file"));
    const QCommandLineOption certificates(QStringLiteral("make-test-certificates"),
                                          QStringLiteral("Write ca.pem, server.pem and server.key into dir and end."),
                                          QStringLiteral("dir"));
    parser.addOptions({port, httpsPort, scenario, cert, key, certificates});
    const QString usage = usageText(parser, QStringLiteral("velarion-demo-site"));

    // parse rather than process, so a parse error goes through refuse with exit code 2 and the
    // usage text instead of Qt's own handling.
    if (!parser.parse(args))
        refuse(parser.errorText(), usage);
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument '") + parser.positionalArguments().first() + u'\'', usage);
    // Help and version are checked only after parse errors and stray arguments, so "--help
    // --bogus" still ends with code 2.
    if (parser.isSet(standard.help)) {
        std::cout << usage.toStdString();
        std::exit(0);
    }
    if (parser.isSet(standard.version)) {
        std::cout << "velarion-demo-site " VELARION_VERSION "\n";
        std::exit(0);
    }
    Options o;
    // Both ports are checked even without a certificate, so a bad --https-port is refused even
    // though https stays off.
    o.port = portNumber(parser.value(port), usage);
    o.httpsPort = portNumber(parser.value(httpsPort), usage);
    o.scenario = parser.value(scenario).toStdString();
    o.cert = parser.value(cert).toStdString();
    o.key = parser.value(key).toStdString();
    o.certificatesDir = parser.value(certificates).toStdString();
    // Giving only one of the two is refused. Giving neither leaves https off.
    if (o.cert.empty() != o.key.empty())
        refuse(QStringLiteral("--https-cert and --https-key go together"), usage);
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    // Certificate mode ends before any site is made; --port, --scenario and the https options are
    // checked but not used.
    if (!options.certificatesDir.empty()) {
        try {
            demo::makeTestCertificates(options.certificatesDir);
        } catch (const std::exception &e) {
            std::cerr << "velarion-demo-site: " << e.what() << "\n";
            return 1;
        }
        std::cout << "wrote ca.pem, server.pem and server.key in " << options.certificatesDir << std::endl;
        return 0;
    }
    // The stop requests end the event loop; they are taken before anyone learns the address.
    QCoreApplication app(argc, argv);
    onStopSignal(StopSignals::terminateAndInterrupt, &app, [] { QCoreApplication::quit(); });

    try {
        // Without --scenario the built-in demo scenario is served. A bad file makes loadScenario
        // throw, and the catch below prints the error and returns 1.
        const demo::Scenario scenario =
            options.scenario.empty() ? demo::DemoSite::demoScenario() : demo::DemoSite::loadScenario(options.scenario);
        demo::DemoSite site(scenario);
        const int port = site.start(options.port);
        // The port printed is the one start returns, so with --port 0 it is the free port actually
        // chosen.
        std::cout << "listening on http://127.0.0.1:" << port << std::endl;
        // --https-port on its own does nothing, because https needs the certificate and key.
        if (!options.cert.empty()) {
            const int httpsPort = site.startHttps(options.cert, options.key, options.httpsPort);
            std::cout << "listening on https://127.0.0.1:" << httpsPort << std::endl;
        }
        // All logins in one write, so that whoever waits for the first line finds the others with it.
        std::string logins;
        // One line per account, with the first account first; every line shows the scenario's
        // single captcha code.
        for (const demo::Account &account : scenario.allAccounts())
            logins += "profile " + account.profileId + ", password " + account.password + ", captcha code " +
                      scenario.captchaCode + "\n";
        std::cout << logins << std::flush;
        // Blocks here until the stop handler calls quit.
        QCoreApplication::exec();
        std::cout << "stopping" << std::endl;
        site.stop();
    } catch (const std::exception &e) {
        std::cerr << "velarion-demo-site: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
