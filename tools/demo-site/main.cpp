// velarion-demo-site --port N [--https-port N] [--scenario FILE] [--https-cert F --https-key F]
// Serves the simulated site on 127.0.0.1 until SIGINT or SIGTERM.
// velarion-demo-site --make-test-certificates DIR writes ca.pem, server.pem and server.key and ends.

#include "demo_site.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

struct Options {
    int port = 0;
    int httpsPort = 0;
    std::string scenario, cert, key, certificatesDir;
};

[[noreturn]] void usage(const std::string &problem)
{
    std::cerr << "velarion-demo-site: " << problem << "\n"
              << "usage: velarion-demo-site --port N [--scenario FILE] [--https-cert FILE --https-key FILE "
                 "[--https-port N]]\n"
              << "       velarion-demo-site --make-test-certificates DIR\n";
    std::exit(2);
}

int portNumber(const std::string &text)
{
    try {
        size_t used = 0;
        const int port = std::stoi(text, &used);
        if (used == text.size() && port >= 0 && port <= 65535)
            return port;
    } catch (const std::exception &) {
    }
    usage("not a port number: " + text);
}

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--port")
            o.port = portNumber(value);
        else if (arg == "--https-port")
            o.httpsPort = portNumber(value);
        else if (arg == "--scenario")
            o.scenario = value;
        else if (arg == "--https-cert")
            o.cert = value;
        else if (arg == "--https-key")
            o.key = value;
        else if (arg == "--make-test-certificates")
            o.certificatesDir = value;
        else
            usage("unknown option " + arg);
    }
    if (o.cert.empty() != o.key.empty())
        usage("--https-cert and --https-key go together");
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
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
    // Block the stop signals before any server thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        const demo::Scenario scenario =
            options.scenario.empty() ? demo::DemoSite::demoScenario() : demo::DemoSite::loadScenario(options.scenario);
        demo::DemoSite site(scenario);
        const int port = site.start(options.port);
        std::cout << "listening on http://127.0.0.1:" << port << std::endl;
        if (!options.cert.empty()) {
            const int httpsPort = site.startHttps(options.cert, options.key, options.httpsPort);
            std::cout << "listening on https://127.0.0.1:" << httpsPort << std::endl;
        }
        std::cout << "profile " << scenario.profileId << ", password " << scenario.password << ", captcha code "
                  << scenario.captchaCode << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        std::cout << "stopping" << std::endl;
        site.stop();
    } catch (const std::exception &e) {
        std::cerr << "velarion-demo-site: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
