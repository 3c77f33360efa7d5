// report-load: N simulated launchers upload a hardware survey and a few game logs each to
// a report server (or a fleet behind a balancer) on this machine, the way the launcher's
// report thread does: the project's RakNet client, the same packing and messages.
//
//   report-load --port N [--host 127.0.0.1] [--launches N] [--rate PER_SECOND]
//               [--concurrency N] [--time-limit SECONDS] [--mix realistic|small]
//               [--variants N] [--sources N] [--channel NAME] [--store FOLDER]
//               [--check-wait SECONDS] [--seed N] [--run-id N] [--password-file FILE]
//               [--hold N --hold-seconds S]
//               [--hostile [--hostile-rate PER_SECOND] [--oversize-bytes N]]
//
// Launch i starts at i / rate seconds (rate 0: as soon as a worker is free), with at most
// --concurrency under way; none starts after --time-limit. Each comes from its own
// loopback address (127.x.y.z; --sources of them, 0: 127.0.0.1 only), so a balancer that
// hashes the client address spreads them; it sends "inf" then "log" (when it has logs),
// waits until both are acknowledged and says goodbye. The logs' count and sizes are drawn
// from --mix; --variants different payloads are packed up front (the packing is slow and
// not what is measured) and launch i uses variant i % variants under its own MAC: the
// run's id (random, or --run-id) in four hex digits, then i in eight. The payloads follow
// from --seed, --mix and --variants alone, so a later run with the same values and
// --run-id can check (or, with --time-limit 0, only check) an earlier run's store.
//
// Only 127.0.0.1 is accepted as the server: the hostile mode and the floods are for a
// server of one's own on this machine.
//
// With --store, every launch's survey and log files are looked for under the server's
// output folder (date/MAC/channel) and compared byte for byte; "lost" counts the launches
// whose reports are not all there exactly once and whole.
//
// --hold N opens N connections with the right password, keeps them for --hold-seconds
// (printing "holding N" once they are up) and ends: the benchmark's memory per connection.
//
// --hostile runs, alongside the honest launches: floods of connection requests, half-open
// handshakes from many ports, garbage datagrams, wrong passwords, messages above the
// server's limit (--oversize-bytes), malformed report messages and uploads abandoned
// half-way. Nothing a hostile client sends may be stored.
//
// Output: "launches ... acknowledged ... failed ...", "uploads/s ...", "latency ms p50 ...
// p90 ... p99 ... max ...", "stored byte-exact ... of ...", "lost N". Exit status 0 when
// nothing was lost (or no store was given and every launch was acknowledged), 1 otherwise,
// 2 for bad arguments.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LauncherModule/Report/ReportPacking.h"
#include "RakNet/ClientPeer.h"
#include "RakNet/RakNetWire.h"
#include "RakNet/UdpSocket.h"

namespace {

using raknet::Address;
using raknet::ClientEvent;
using raknet::ClientPeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;

struct Config {
    std::uint16_t port = 0;
    std::size_t launches = 100;
    double rate = 0;  // launches per second; 0: as fast as the workers go
    std::size_t concurrency = 8;
    double timeLimit = 60;
    std::string mix = "realistic";
    std::size_t variants = 8;
    std::size_t sources = 1000;
    std::string channel = "loadtest";
    std::string store;
    double checkWait = 10;
    std::uint32_t seed = 1;
    std::optional<std::uint32_t> runId;  // the MACs' first four hex digits; random unless told
    std::string password;
    std::size_t hold = 0;
    double holdSeconds = 3;
    bool hostile = false;
    double hostileRate = 2000;
    std::size_t oversizeBytes = (32u << 20) + 1024;
};

std::span<const std::uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- what a launcher sends ---------------------------------------------------------

struct Payload {
    std::string survey;                   // the text the server must store
    std::vector<std::uint8_t> packed;     // the survey as sent
    std::vector<GameLogFile> logs;
    std::vector<std::uint8_t> container;  // empty when there are no logs
};

std::string SurveyText(std::mt19937& rng, std::size_t variant) {
    static const char* cpus[] = {"Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "AMD Ryzen 5 3600 6-Core Processor",
                                 "Intel(R) Core(TM) i7-10700K CPU @ 3.80GHz", "AMD Ryzen 7 5800X 8-Core Processor"};
    static const char* gpus[] = {"NVIDIA GeForce GTX 1060 6GB", "AMD Radeon RX 580", "NVIDIA GeForce RTX 3060",
                                 "Intel(R) UHD Graphics 630"};
    std::string s = "Variant: " + std::to_string(variant) + "\n";
    s += "CPU: " + std::string(cpus[rng() % 4]) + "\nCores: " + std::to_string(4 + rng() % 12) + "\n";
    s += "Memory: " + std::to_string(4096 << (rng() % 4)) + " MB\n";
    s += "Video: " + std::string(gpus[rng() % 4]) + "\nVideo memory: " + std::to_string(1024 << (rng() % 4)) + " MB\n";
    s += "Screen : " + std::to_string(1280 + 320 * (rng() % 4)) + "x" + std::to_string(720 + 180 * (rng() % 4)) + "\n";
    s += "OS: Linux 6." + std::to_string(rng() % 12) + "\n";
    const std::size_t devices = 10 + rng() % 40;
    for (std::size_t d = 0; d < devices; ++d) {
        char line[128];
        std::snprintf(line, sizeof line, "Device %zu: %04x:%04x rev %02x class %06x\n", d, unsigned(rng() & 0xFFFF),
                      unsigned(rng() & 0xFFFF), unsigned(rng() & 0xFF), unsigned(rng() & 0xFFFFFF));
        s += line;
    }
    return s;
}

std::vector<std::uint8_t> LogText(std::mt19937& rng, std::size_t size) {
    static const char* parts[] = {"net", "render", "zone", "ui", "sound", "patch", "input"};
    static const char* levels[] = {"INFO ", "DEBUG", "WARN ", "INFO ", "INFO "};
    std::string s;
    while (s.size() < size) {
        char line[160];
        std::snprintf(line, sizeof line, "[%02u:%02u:%02u.%03u] %s %s: event %u took %u ms (id %08x)\n",
                      unsigned(rng() % 24), unsigned(rng() % 60), unsigned(rng() % 60), unsigned(rng() % 1000),
                      levels[rng() % 5], parts[rng() % 7], unsigned(rng() % 100000), unsigned(rng() % 500),
                      unsigned(rng()));
        s += line;
    }
    s.resize(size);
    return {s.begin(), s.end()};
}

// The logs of one start: how many files and how large, as launchers in the field have them
// (most starts leave one or two small logs; a few leave a large one from a long session).
std::vector<std::size_t> DrawLogSizes(std::mt19937& rng, const std::string& mix) {
    auto uniform = [&](std::size_t lo, std::size_t hi) { return lo + rng() % (hi - lo + 1); };
    std::vector<std::size_t> sizes;
    if (mix == "small") {
        const std::size_t count = rng() % 3;
        for (std::size_t i = 0; i < count; ++i) sizes.push_back(uniform(200, 4096));
        return sizes;
    }
    const unsigned c = rng() % 100;
    const std::size_t count = c < 25 ? 0 : c < 65 ? 1 : c < 90 ? 2 : uniform(3, 5);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned s = rng() % 100;
        sizes.push_back(s < 50   ? uniform(1024, 8 << 10)
                        : s < 85 ? uniform(8 << 10, 64 << 10)
                        : s < 97 ? uniform(64 << 10, 512 << 10)
                                 : uniform(512 << 10, 2 << 20));
    }
    return sizes;
}

std::optional<Payload> MakePayload(const Config& config, std::size_t variant) {
    std::mt19937 rng(config.seed * 7919u + static_cast<std::uint32_t>(variant));
    Payload p;
    p.survey = SurveyText(rng, variant);
    auto packed = CompressForReport(AsBytes(p.survey));
    if (!packed) return std::nullopt;
    p.packed = std::move(*packed);
    std::size_t index = 0;
    for (std::size_t size : DrawLogSizes(rng, config.mix)) {
        const std::string name = "game-" + std::to_string(++index) + ".log";
        p.logs.push_back({name, name, LogText(rng, size)});
    }
    LogContainer container = WriteLogContainer(p.logs);
    if (std::find(container.stored.begin(), container.stored.end(), false) != container.stored.end())
        return std::nullopt;
    p.container = std::move(container.bytes);
    return p;
}

std::string MacFor(std::uint32_t run, std::size_t launch) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "%04x%08zx", run & 0xFFFF, launch);
    return mac;
}

Address SourceFor(const Config& config, std::size_t launch) {
    if (config.sources == 0) return {kLoopback, 0};
    const std::size_t k = launch % config.sources;
    return {(127u << 24) | (std::uint32_t(1 + (k / 62500) % 200) << 16) | (std::uint32_t((k / 250) % 250) << 8) |
                std::uint32_t(1 + k % 250),
            0};
}

// ---- one simulated launcher --------------------------------------------------------

struct LaunchResult {
    bool acknowledged = false;
    double latencyMs = 0;
    std::string why;
};

raknet::ClientOptions LauncherClientOptions(const Address& bind) {
    raknet::ClientOptions o;
    o.bind = bind;
    return o;
}

LaunchResult RunLaunch(const Config& config, const Payload& payload, const std::string& mac, const Address& source) {
    LaunchResult result;
    const auto inf = BuildReportMessage("inf", mac, config.channel, payload.packed);
    std::optional<std::vector<std::uint8_t>> log;
    if (!payload.container.empty()) log = BuildReportMessage("log", mac, config.channel, payload.container);

    ClientPeer peer(LauncherClientOptions(source));
    if (!peer.Start()) return {false, 0, "socket: " + peer.error()};
    const auto start = Clock::now();
    if (!peer.Connect("127.0.0.1", config.port, config.password)) return {false, 0, "connect"};
    std::optional<std::uint32_t> last;
    bool closed = false;
    const auto limit = start + 30s;
    while (!closed && !result.acknowledged && Clock::now() < limit) {
        peer.RunFor(20ms);
        while (auto event = peer.NextEvent()) {
            switch (event->type) {
                case ClientEvent::Type::Connected:
                    last = peer.Send(inf);
                    if (log) last = peer.Send(*log);
                    if (!last) closed = true, result.why = "send";
                    break;
                case ClientEvent::Type::ReceiptAcked:
                    // Receipts come in order: the last message's means both are in.
                    if (last && event->receipt == *last) {
                        result.acknowledged = true;
                        result.latencyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    }
                    break;
                case ClientEvent::Type::Message:
                    break;
                case ClientEvent::Type::Refused:
                    closed = true, result.why = "refused " + std::to_string(int(event->refusal));
                    break;
                case ClientEvent::Type::InvalidPassword:
                    closed = true, result.why = "wrong password";
                    break;
                case ClientEvent::Type::ConnectionFailed:
                    closed = true, result.why = "no answer";
                    break;
                default:
                    closed = true, result.why = "connection lost";
                    break;
            }
        }
    }
    if (!result.acknowledged && result.why.empty()) result.why = "no acknowledgement in time";
    if (peer.state() == ClientPeer::State::Connected) {
        peer.Disconnect();
        const auto goodbyeEnd = Clock::now() + 10s;
        while (peer.state() != ClientPeer::State::Closed && Clock::now() < goodbyeEnd) {
            peer.RunFor(20ms);
            while (peer.NextEvent()) {
            }
        }
    }
    return result;
}

// ---- the store check ---------------------------------------------------------------

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "" when the launch's reports are stored exactly once and whole, else what is wrong.
std::string CheckStored(const std::filesystem::path& store, const std::string& mac, const std::string& channel,
                        const Payload& p) {
    std::vector<std::filesystem::path> surveys, logFolders;
    std::error_code ec;
    for (auto& day : std::filesystem::directory_iterator(store, ec)) {
        const auto folder = day.path() / mac / channel;
        if (!std::filesystem::is_directory(folder, ec)) continue;
        for (auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("inf-", 0) == 0) surveys.push_back(e.path());
            else if (name.rfind("log-", 0) == 0) logFolders.push_back(e.path());
            else if (name.rfind(".part-", 0) != 0) return "unexpected " + name;
        }
    }
    if (surveys.empty()) return "no survey";
    if (surveys.size() > 1) return "survey stored " + std::to_string(surveys.size()) + " times";
    if (ReadWhole(surveys[0]) != p.survey) return "survey differs";
    if (p.logs.empty()) return logFolders.empty() ? "" : "logs stored without logs sent";
    if (logFolders.empty()) return "no logs";
    if (logFolders.size() > 1) return "logs stored " + std::to_string(logFolders.size()) + " times";
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(logFolders[0], ec))
        if (e.path().filename().string().rfind(".part-", 0) != 0) ++files;
    if (files != p.logs.size()) return "log files " + std::to_string(files) + " of " + std::to_string(p.logs.size());
    for (const GameLogFile& f : p.logs) {
        auto bytes = ReadWhole(logFolders[0] / f.name);
        if (!bytes || bytes->size() != f.bytes.size() || !std::equal(bytes->begin(), bytes->end(), f.bytes.begin()))
            return f.name + " differs";
    }
    return "";
}

// Anything at all stored under the MAC.
bool AnythingStoredFor(const std::filesystem::path& store, const std::string& mac) {
    std::error_code ec;
    for (auto& day : std::filesystem::directory_iterator(store, ec))
        if (std::filesystem::exists(day.path() / mac, ec)) return true;
    return false;
}

// ---- the hostile clients -----------------------------------------------------------

struct HostileCounts {
    std::atomic<std::uint64_t> openRequests{0}, halfOpen{0}, garbage{0}, wrongPassword{0}, wrongRefused{0},
        oversized{0}, oversizedDropped{0}, malformed{0}, abandoned{0};
    std::atomic<int> kindsDone{0};  // hostile clients of each kind that ran at least once
};

// Sends `count` datagrams built by make() from a pool of sockets, paced to the rate, and
// reads (and throws away) whatever comes back.
template <class Make>
void Flood(const Config& config, const std::atomic<bool>& stop, std::size_t sockets, Make make,
           std::atomic<std::uint64_t>& counter) {
    std::vector<std::unique_ptr<raknet::UdpSocket>> pool;
    for (std::size_t i = 0; i < sockets; ++i) {
        auto s = std::make_unique<raknet::UdpSocket>();
        if (s->Open({kLoopback, 0})) pool.push_back(std::move(s));
    }
    if (pool.empty()) return;
    const Address server{kLoopback, config.port};
    const auto gap = std::chrono::duration<double>(1.0 / std::max(1.0, config.hostileRate / 3));
    auto next = Clock::now();
    std::array<std::uint8_t, 2048> buffer;
    for (std::size_t n = 0; !stop.load(); ++n) {
        auto& socket = *pool[n % pool.size()];
        socket.SendTo(make(n), server);
        ++counter;
        Address from;
        for (auto& s : pool)
            while (s->ReceiveFrom(buffer, from)) {
            }
        next += std::chrono::duration_cast<Clock::duration>(gap);
        std::this_thread::sleep_until(next);
    }
}

// A client that connects with the right password, sends what send() gives and ends.
struct HostileClient {
    std::unique_ptr<ClientPeer> peer;
    bool connected = false, lost = false, refused = false;

    explicit HostileClient(const Config& config, raknet::ClientOptions options = {},
                           std::optional<std::string> password = std::nullopt) {
        options.connectionAttempts = 4;
        options.deadTimeout = 2s;  // a server that dropped us is noticed soon
        peer = std::make_unique<ClientPeer>(std::move(options));
        if (peer->Start()) peer->Connect("127.0.0.1", config.port, password.value_or(config.password));
    }
    // Runs until connected or the time is up.
    bool WaitConnected(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!connected && !lost && !refused && Clock::now() < end) Run(20ms);
        return connected;
    }
    void Run(std::chrono::milliseconds d) {
        peer->RunFor(d);
        while (auto e = peer->NextEvent()) {
            if (e->type == ClientEvent::Type::Connected) connected = true;
            if (e->type == ClientEvent::Type::InvalidPassword || e->type == ClientEvent::Type::Refused) refused = true;
            if (e->type == ClientEvent::Type::ConnectionLost || e->type == ClientEvent::Type::ConnectionFailed)
                lost = true;
        }
    }
};

void RunHostile(const Config& config, const std::atomic<bool>& stop, HostileCounts& counts) {
    std::vector<std::jthread> threads;
    std::uint32_t seed = config.seed;
    // Connection requests: the first, padded to the largest MTU, from a few ports.
    threads.emplace_back([&] {
        Flood(config, stop, 8, [](std::size_t) { return raknet::MakeOpenConnectionRequest1(1492); },
              counts.openRequests);
    });
    // Half-open handshakes: the second request, each from its own port and GUID, never
    // followed by the connection request.
    threads.emplace_back([&, seed] {
        std::mt19937_64 rng(seed);
        Flood(config, stop, 256,
              [&](std::size_t) {
                  return raknet::MakeOpenConnectionRequest2({{kLoopback, config.port}, 1492, rng() | 1});
              },
              counts.halfOpen);
    });
    // Garbage: random lengths and bytes, as connected and as offline datagrams.
    threads.emplace_back([&, seed] {
        std::mt19937 rng(seed + 1);
        Flood(config, stop, 16,
              [&](std::size_t n) {
                  std::vector<std::uint8_t> d(1 + rng() % 1500);
                  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
                  if (n % 2) d[0] |= 0x80;
                  return d;
              },
              counts.garbage);
    });
    // Wrong passwords, malformed messages, oversized messages and abandoned uploads: real
    // clients of the project's RakNet client, under the hostile MAC.
    threads.emplace_back([&, seed] {
        std::mt19937 rng(seed + 2);
        const std::string mac = "bad0" + MacFor(seed, 0).substr(4);
        std::vector<std::uint8_t> junk(3000);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        std::vector<GameLogFile> one = {{"x.log", "x.log", std::vector<std::uint8_t>(5000, 'x')}};
        auto container = WriteLogContainer(one).bytes;
        auto cut = container;
        cut.resize(cut.size() / 2);
        auto lying = container;
        if (lying.size() > 40) lying[lying.size() / 3] ^= 0xFF;
        const std::vector<std::vector<std::uint8_t>> malformed = {
            {'i', 'n', 'f'},
            BuildReportMessage("cmd", mac, config.channel, junk),
            BuildReportMessage("inf", mac, config.channel, junk),
            BuildReportMessage("log", mac, config.channel, junk),
            BuildReportMessage("log", mac, config.channel, cut),
            BuildReportMessage("log", mac, config.channel, lying),
            std::vector<std::uint8_t>(70000, ','),
        };
        // Each kind of hostile client in its own thread, one after another until stopped;
        // a client under way always finishes.
        auto repeat = [&](auto once) {
            return std::jthread([&, once]() mutable {
                for (bool first = true; first || !stop.load(); first = false) {
                    once();
                    if (first) ++counts.kindsDone;
                    std::this_thread::sleep_for(20ms);
                }
            });
        };
        std::vector<std::jthread> kinds;
        kinds.push_back(repeat([&] {
            HostileClient c(config, {}, config.password + "x");
            ++counts.wrongPassword;
            const auto end = Clock::now() + 3s;
            while (!c.refused && !c.lost && Clock::now() < end) c.Run(20ms);
            if (c.refused) ++counts.wrongRefused;
        }));
        kinds.push_back(repeat([&] {
            HostileClient c(config);
            if (!c.WaitConnected(3s)) return;
            for (const auto& m : malformed) {
                c.peer->Send(m);
                ++counts.malformed;
            }
            c.Run(300ms);
            c.peer->Disconnect();
            for (int i = 0; i < 50 && c.peer->state() != ClientPeer::State::Closed; ++i) c.Run(20ms);
        }));
        kinds.push_back(repeat([&] {
            HostileClient c(config);
            if (!c.WaitConnected(3s)) return;
            std::vector<std::uint8_t> big = BuildReportMessage("log", mac, config.channel, {});
            big.resize(config.oversizeBytes, 0x5A);
            c.peer->Send(std::move(big));
            ++counts.oversized;
            const auto end = Clock::now() + 15s;
            while (!c.lost && Clock::now() < end) c.Run(20ms);
            if (c.lost) ++counts.oversizedDropped;
        }));
        kinds.push_back(repeat([&] {
            // An upload that stops half-way: its datagrams stop leaving after the first
            // few and the client disappears.
            int sent = 0;
            raknet::ClientOptions o;
            o.dropFilter = [&sent](raknet::Direction d, std::span<const std::uint8_t> data) {
                return d == raknet::Direction::Outgoing && (data[0] & 0x80) && ++sent > 40;
            };
            HostileClient c(config, std::move(o));
            if (!c.WaitConnected(3s)) return;
            std::vector<std::uint8_t> half = BuildReportMessage("log", mac, config.channel, container);
            half.resize(200000, 0x33);
            c.peer->Send(std::move(half));
            c.Run(200ms);
            ++counts.abandoned;
        }));
    });
}

// ---- arguments ---------------------------------------------------------------------

int Usage() {
    std::fprintf(stderr,
                 "usage: report-load --port N [--host 127.0.0.1] [--launches N] [--rate PER_SECOND]\n"
                 "                   [--concurrency N] [--time-limit SECONDS] [--mix realistic|small]\n"
                 "                   [--variants N] [--sources N] [--channel NAME] [--store FOLDER]\n"
                 "                   [--check-wait SECONDS] [--seed N] [--run-id N] [--password-file FILE]\n"
                 "                   [--hold N --hold-seconds S]\n"
                 "                   [--hostile [--hostile-rate PER_SECOND] [--oversize-bytes N]]\n"
                 "The password comes from --password-file or REPORT_SERVER_PASSWORD.\n");
    return 2;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
    return values[at];
}

int Hold(const Config& config) {
    std::vector<std::unique_ptr<HostileClient>> clients;
    std::size_t up = 0;
    for (std::size_t i = 0; i < config.hold; ++i) {
        raknet::ClientOptions o;
        o.bind = SourceFor(config, i);
        clients.push_back(std::make_unique<HostileClient>(config, o));
        if (clients.back()->WaitConnected(5s)) ++up;
    }
    std::printf("holding %zu\n", up);
    std::fflush(stdout);
    const auto end = Clock::now() + std::chrono::duration<double>(config.holdSeconds);
    while (Clock::now() < end)
        for (auto& c : clients) c->Run(1ms);
    for (auto& c : clients) c->peer->Disconnect();
    const auto goodbyeEnd = Clock::now() + 3s;
    for (bool open = true; open && Clock::now() < goodbyeEnd;) {
        open = false;
        for (auto& c : clients)
            if (c->peer->state() != ClientPeer::State::Closed) {
                c->Run(1ms);
                open = true;
            }
    }
    return up == config.hold ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    std::string host = "127.0.0.1", passwordFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hostile") {
            config.hostile = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return Usage(), 0;
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        char* end = nullptr;
        const double number = std::strtod(v.c_str(), &end);
        const bool numeric = end && *end == '\0' && number >= 0;
        if (arg == "--host") host = v;
        else if (arg == "--channel") config.channel = v;
        else if (arg == "--store") config.store = v;
        else if (arg == "--mix") config.mix = v;
        else if (arg == "--password-file") passwordFile = v;
        else if (!numeric) return Usage();
        else if (arg == "--port") config.port = static_cast<std::uint16_t>(number);
        else if (arg == "--launches") config.launches = static_cast<std::size_t>(number);
        else if (arg == "--rate") config.rate = number;
        else if (arg == "--concurrency") config.concurrency = std::max<std::size_t>(1, std::size_t(number));
        else if (arg == "--time-limit") config.timeLimit = number;
        else if (arg == "--variants") config.variants = std::max<std::size_t>(1, std::size_t(number));
        else if (arg == "--sources") config.sources = static_cast<std::size_t>(number);
        else if (arg == "--check-wait") config.checkWait = number;
        else if (arg == "--seed") config.seed = static_cast<std::uint32_t>(number);
        else if (arg == "--run-id") config.runId = static_cast<std::uint32_t>(number);
        else if (arg == "--hold") config.hold = static_cast<std::size_t>(number);
        else if (arg == "--hold-seconds") config.holdSeconds = number;
        else if (arg == "--hostile-rate") config.hostileRate = number;
        else if (arg == "--oversize-bytes") config.oversizeBytes = static_cast<std::size_t>(number);
        else return Usage();
    }
    if (host != "127.0.0.1") {
        std::fprintf(stderr, "report-load: only 127.0.0.1 is accepted as the server, not %s\n", host.c_str());
        return 2;
    }
    if (config.port == 0 || (config.mix != "realistic" && config.mix != "small")) return Usage();
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!std::getline(in, config.password)) {
            std::fprintf(stderr, "report-load: cannot read %s\n", passwordFile.c_str());
            return 2;
        }
    } else if (const char* env = std::getenv("REPORT_SERVER_PASSWORD")) {
        config.password = env;
    } else {
        std::fprintf(stderr, "report-load: give the password with --password-file or REPORT_SERVER_PASSWORD\n");
        return 2;
    }
    if (config.hold) return Hold(config);

    // The payloads, packed up front on every core.
    std::vector<std::optional<Payload>> payloads(config.variants);
    {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> packers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            packers.emplace_back([&] {
                for (std::size_t v; (v = next++) < payloads.size();) payloads[v] = MakePayload(config, v);
            });
    }
    for (auto& p : payloads)
        if (!p) {
            std::fprintf(stderr, "report-load: a payload could not be packed\n");
            return 1;
        }
    std::uint64_t wireBytes = 0;
    for (auto& p : payloads) wireBytes += p->packed.size() + p->container.size();
    const std::uint32_t run = config.runId.value_or(std::random_device{}());

    char pace[64] = "as fast as they go";
    if (config.rate > 0) std::snprintf(pace, sizeof pace, "%.1f a second", config.rate);
    std::printf("report-load: %zu launches to 127.0.0.1:%u, %zu at once, %s, %s mix, %.0f payload bytes each on average\n",
                config.launches, unsigned(config.port), config.concurrency, pace, config.mix.c_str(),
                double(wireBytes) / double(payloads.size()));
    std::fflush(stdout);

    std::atomic<bool> stopHostile{false};
    HostileCounts hostile;
    std::optional<std::jthread> hostileThread;
    if (config.hostile) hostileThread.emplace([&] { RunHostile(config, stopHostile, hostile); });

    std::vector<LaunchResult> results(config.launches);
    std::vector<bool> started(config.launches, false);
    std::atomic<std::size_t> next{0};
    const auto t0 = Clock::now();
    const auto lastStart = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(config.timeLimit));
    std::mutex mutex;
    auto lastEnd = t0;
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < config.concurrency; ++w)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < config.launches;) {
                    if (config.rate > 0)
                        std::this_thread::sleep_until(
                            t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / config.rate)));
                    if (Clock::now() > lastStart) break;
                    LaunchResult r = RunLaunch(config, *payloads[i % payloads.size()], MacFor(run, i), SourceFor(config, i));
                    std::lock_guard lock(mutex);
                    started[i] = true;
                    results[i] = std::move(r);
                    if (results[i].acknowledged) lastEnd = std::max(lastEnd, Clock::now());
                }
            });
    }
    // Every kind of hostile client has its turn before the floods stop.
    for (const auto end = Clock::now() + 60s; config.hostile && hostile.kindsDone.load() < 4 && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    stopHostile = true;
    hostileThread.reset();

    std::size_t acknowledged = 0, launched = 0;
    std::vector<double> latencies;
    std::map<std::string, std::size_t> failures;
    for (std::size_t i = 0; i < config.launches; ++i) {
        if (!started[i]) continue;
        ++launched;
        if (results[i].acknowledged) {
            ++acknowledged;
            latencies.push_back(results[i].latencyMs);
        } else {
            ++failures[results[i].why];
        }
    }
    const double seconds = std::chrono::duration<double>(lastEnd - t0).count();
    std::printf("launches %zu acknowledged %zu failed %zu not started %zu\n", launched, acknowledged,
                launched - acknowledged, config.launches - launched);
    for (auto& [why, n] : failures) std::printf("  failed: %s x%zu\n", why.c_str(), n);
    std::printf("uploads/s %.1f over %.2f s\n", seconds > 0 ? acknowledged / seconds : 0.0, seconds);
    std::printf("latency ms p50 %.1f p90 %.1f p99 %.1f max %.1f\n", Percentile(latencies, 50),
                Percentile(latencies, 90), Percentile(latencies, 99), Percentile(latencies, 100));
    if (config.hostile)
        std::printf("hostile: open requests %llu, half-open %llu, garbage %llu, wrong passwords %llu (refused %llu), "
                    "oversized %llu (dropped %llu), malformed messages %llu, abandoned uploads %llu\n",
                    (unsigned long long)hostile.openRequests.load(), (unsigned long long)hostile.halfOpen.load(),
                    (unsigned long long)hostile.garbage.load(), (unsigned long long)hostile.wrongPassword.load(),
                    (unsigned long long)hostile.wrongRefused.load(), (unsigned long long)hostile.oversized.load(),
                    (unsigned long long)hostile.oversizedDropped.load(), (unsigned long long)hostile.malformed.load(),
                    (unsigned long long)hostile.abandoned.load());
    std::fflush(stdout);

    if (config.store.empty()) return acknowledged == config.launches ? 0 : 1;

    // Every launch's reports, byte for byte; a report acknowledged a moment ago may still
    // be being written, so the check repeats until the wait is over.
    const std::filesystem::path store = config.store;
    std::vector<std::string> verdict(config.launches, "not checked");
    const auto checkEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(config.checkWait));
    for (;;) {
        std::size_t pending = 0;
        for (std::size_t i = 0; i < config.launches; ++i) {
            if (verdict[i].empty()) continue;
            verdict[i] = CheckStored(store, MacFor(run, i), config.channel, *payloads[i % payloads.size()]);
            if (!verdict[i].empty() && started[i] && results[i].acknowledged) ++pending;
        }
        if (pending == 0 || Clock::now() >= checkEnd) break;
        std::this_thread::sleep_for(100ms);
    }
    std::size_t exact = 0;
    std::map<std::string, std::size_t> wrong;
    for (std::size_t i = 0; i < config.launches; ++i) {
        if (verdict[i].empty()) ++exact;
        else ++wrong[verdict[i]];
    }
    std::printf("stored byte-exact %zu of %zu\n", exact, config.launches);
    for (auto& [why, n] : wrong) std::printf("  not stored: %s x%zu\n", why.c_str(), n);
    bool hostileStored = false;
    if (config.hostile) {
        hostileStored = AnythingStoredFor(store, "bad0" + MacFor(config.seed, 0).substr(4));
        std::printf("hostile reports stored %s\n", hostileStored ? "SOME" : "none");
    }
    std::printf("lost %zu\n", config.launches - exact);
    return exact == config.launches && !hostileStored ? 0 : 1;
}
