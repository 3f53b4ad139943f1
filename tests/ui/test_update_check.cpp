// The update check end to end without leaving the machine: the endpoint's
// answer and its field types, the installed version as shown and as sent,
// the network checker against a small HTTP server on 127.0.0.1 with canned
// answers (request, status, time-out, size limit, https-only rule), and the
// controller's check flow with what it leaves for the window.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <functional>
#include <memory>

#include "app/build_info.h"
#include "app/controller.h"
#include "app/update_info.h"
#include "l10n/l10n.h"
#include "ui/update_checker.h"

using namespace vyn;
using vyn::ui::NetworkUpdateChecker;

namespace {

// Handed to the parser and the checker as the page to use when an answer names none. Its host
// differs from the x.test pages in the answers, so a test can tell which of the two came through.
const QString kDefaultPage = QStringLiteral("https://pages.test/esp-programmer");

// Looks the text up in English whatever L.lang holds, through the same keys as the program, so
// expected messages follow the catalogue instead of repeating its wording.
QString en(const char* key, const TrArgs& args = {}) { return QString::fromStdString(trIn(AppLang::en, key, args)); }

// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    // `done` is asked before the clock, so a condition that already holds succeeds at once, and
    // one met by the last batch of events still counts. processEvents returns when nothing is
    // pending, so this loop polls rather than sleeps; the real wait can overrun `ms` by one batch.
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sets an environment variable for one test.
struct ScopedEnv {
    QByteArray name;
    ScopedEnv(const char* n, const QByteArray& value) : name(n) { qputenv(n, value); }
    // Removes the variable instead of restoring an earlier value. That fits here because main()
    // clears both variables before the tests run, but a nested ScopedEnv of the same name would
    // leave it unset for the outer one too.
    ~ScopedEnv() { qunsetenv(name.constData()); }
};

// ---------------------------------------------------------------- the answer

struct AnswerCase {
    const char* name;
    const char* json;
    bool valid;
    // Compared only for valid rows. The default 0 is also what an answer without a build must
    // yield, so such rows can leave it out.
    int build = 0;
    const char* page = nullptr;  // expected page (null: the default page)
};

class UpdateAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(UpdateAnswer, FieldTypesDecideValidity) {
    const AnswerCase& c = GetParam();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(c.json), &error);
    // Each row has to be well-formed JSON: a refusal further down then comes from a field's type
    // or range, not from the syntax.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << c.json;
    QString badKey;
    const std::optional<UpdateInfo> info = UpdateInfo::fromJson(doc.object(), kDefaultPage, &badKey);
    ASSERT_EQ(info.has_value(), c.valid) << c.json;
    if (!info) {
        // A refusal has to name the offending key. The checker puts that name into its message, as
        // the "wrongFieldType" transfer row shows with "build".
        EXPECT_FALSE(badKey.isEmpty());
        return;
    }
    EXPECT_EQ(info->build, c.build);
    EXPECT_EQ(info->page, c.page ? QString(c.page) : kDefaultPage);
}

const AnswerCase kAnswers[] = {
    {"fullAnswer",
     R"({"updateAvailable":true,"version":"1.5.0","build":61,"fullVersion":"1.5.0+61","released":"2025-03-07",
         "page":"https://x.test/p","download":"https://x.test/d.exe"})",
     true, 61, "https://x.test/p"},
    {"buildAsWholeDouble", R"({"build":61.0})", true, 61},
    {"buildZero", R"({"build":0})", true, 0},
    {"buildLargestInt", R"({"build":2147483647})", true, 2147483647},
    {"buildHalf", R"({"build":61.5})", false},
    {"buildNegative", R"({"build":-1})", false},
    {"buildHuge", R"({"build":1e300})", false},
    {"buildBeyondInt", R"({"build":2147483648})", false},
    {"buildAsText", R"({"build":"61"})", false},
    {"buildNull", R"({"build":null})", true, 0},
    {"emptyObject", R"({})", true, 0},
    {"pageMissing", R"({"updateAvailable":true,"version":"1.5.0"})", true, 0},
    {"pageNull", R"({"page":null})", true, 0},
    {"pageNumber", R"({"page":5})", false},
    {"versionNumber", R"({"version":1.5})", false},
    {"fullVersionBool", R"({"fullVersion":true})", false},
    {"releasedObject", R"({"released":{}})", false},
    {"availableAsText", R"({"updateAvailable":"true"})", false},
    {"availableAsNumber", R"({"updateAvailable":1})", false},
    {"downloadWrongType", R"({"download":["a"]})", false},
    {"downloadNull", R"({"download":null})", true, 0},
    {"otherKeysIgnored", R"({"changelog":[1,2],"size":5})", true, 0},
};
// The row's name becomes the last part of the test's name, as in
// Table/UpdateAnswer.FieldTypesDecideValidity/buildHalf. GoogleTest wants these names unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& param) { return std::string(param.param.name); });

// A build of 0 stands for "none given" and leaves the text at the version alone; 61 is appended
// after a middle dot (U+00B7).
TEST(UpdateAnswerText, BuildShownFromOne) {
    UpdateInfo info;
    info.version = "1.5.0";
    EXPECT_EQ(info.versionText(), QString("v1.5.0"));
    info.build = 61;
    EXPECT_EQ(info.versionText(), QString::fromUtf8("v1.5.0 \u00B7 build 61"));
}

// ---------------------------------------------------------------- the installed version

TEST(InstalledVersion, ProductVersionSplitsAtThePlus) {
    struct Row {
        const char* product;
        const char* version;
        const char* build;
    };
    // Outer blanks are dropped, a missing plus gives an empty build rather than a failure, and a
    // second plus ends the build: "1.4.0+57+x" yields "57", not "57+x".
    const Row rows[] = {{"1.4.0+57", "1.4.0", "57"},
                        {"1.4.0", "1.4.0", ""},
                        {" 2.0.1+3 ", "2.0.1", "3"},
                        {"1.4.0+57+x", "1.4.0", "57"}};
    for (const Row& r : rows) {
        const auto [version, build] = BuildInfo::splitProductVersion(r.product);
        EXPECT_EQ(version, QString(r.version)) << r.product;
        EXPECT_EQ(build, QString(r.build)) << r.product;
    }
}

// The override is sent as it stands but shown split: "0.9.0+1" goes out whole and appears as
// version and build. The inner blocks matter, since each ScopedEnv must be gone before the next
// value is read.
TEST(InstalledVersion, TestOverrideShownAndSent) {
    {
        ScopedEnv env("VYN_UPDATE_TEST_CURRENT", "0.9.0+1");
        EXPECT_EQ(currentVersionForUpdates(), QString("0.9.0+1"));
        EXPECT_EQ(currentVersionText(), QString::fromUtf8("v0.9.0 \u00B7 build 1"));
    }
    {
        ScopedEnv env("VYN_UPDATE_TEST_CURRENT", "0.9.0");
        EXPECT_EQ(currentVersionForUpdates(), QString("0.9.0"));
        EXPECT_EQ(currentVersionText(), QString("v0.9.0"));
    }
    // Without the override: the program's own version.
    const BuildInfo& b = BuildInfo::current();
    EXPECT_EQ(currentVersionText(), b.versionText());
    // The plus is added only when there is a build, so a version without one is sent with no
    // trailing "+".
    EXPECT_EQ(currentVersionForUpdates(), b.build.isEmpty() ? b.version : b.version + "+" + b.build);
}

TEST(BrowsablePage, OnlyHttpsWithAHost) {
    const std::pair<const char*, bool> rows[] = {
        {"https://vyn.tools/esp-programmer", true},
        {"HTTPS://vyn.tools", true},
        {"https://vyn.tools:8443/a?b=c", true},
        {"http://vyn.tools", false},
        {"file:///etc/passwd", false},
        {"/esp-programmer", false},
        {"esp-programmer", false},
        {"javascript:alert(1)", false},
        {"ftp://vyn.tools", false},
        {"https://", false},
        {"https:///path", false},
        {"", false},
    };
    for (const auto& [url, ok] : rows) EXPECT_EQ(browsablePage(url).has_value(), ok) << url;
}

// ---------------------------------------------------------------- a local endpoint

// A minimal HTTP/1.1 server on 127.0.0.1: records each request's head and
// answers every request with the same canned status and body (or never).
class CannedServer : public QObject {
public:
    // Status and body are read when a request is answered, so a test may change them between two
    // checks on the same server.
    int status = 200;
    QByteArray body = R"({"updateAvailable":false})";
    bool silent = false;  // accepts and reads, never answers
    // The first `redirects` requests are answered "302 Found" to `location`, each after `delayMs`.
    int redirects = 0;
    QByteArray location;
    // Delays redirects only; the canned answer is sent as soon as the request head is complete.
    int delayMs = 0;
    // Counts accepted sockets, even those that send nothing. Zero therefore proves that nobody
    // connected, which is more than an empty `heads` would show.
    int connections = 0;
    // One entry per complete request, oldest first, without the blank line that ends the head.
    QList<QByteArray> heads;

    CannedServer() {
        // Port 0 lets the system pick a free port, so servers can live side by side, as the
        // redirect test needs. ADD_FAILURE is used because the ASSERT macros return from the
        // function, which a constructor does not allow.
        if (!server_.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen on 127.0.0.1";
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    quint16 port() const { return server_.serverPort(); }

    // The request line of the last request and one header's value.
    QByteArray requestLine() const {
        return heads.isEmpty() ? QByteArray() : heads.last().split('\n').value(0).trimmed();
    }
    QByteArray header(const QByteArray& name) const {
        if (heads.isEmpty()) return {};
        for (const QByteArray& line : heads.last().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

private:
    void accept() {
        // Several connections may be waiting by the time the signal is handled, so the queue is
        // drained completely.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections;
            // Shared with the lambda because it must outlive accept(): a request head can arrive
            // in several pieces, each with its own readyRead.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // The blank line ends the head; until it is there, the handler waits for more.
                // Whatever follows is dropped with the buffer, which is enough for GET requests
                // without a body.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                heads << buffer->left(end);
                buffer->clear();
                // The head is recorded before this return, so a test can show that the request
                // arrived. The socket stays open: the client sees neither an answer nor a closed
                // connection and has to rely on its own time limit.
                if (silent) return;
                if (redirects > 0) {
                    // Counted down when the request arrives, so with `redirects` = 1 the first
                    // request gets the 302 and the next one the canned answer.
                    --redirects;
                    // The socket is the timer's context: if the client gives up during the delay
                    // and the socket is deleted, the lambda no longer runs. `location` is copied,
                    // so a later change does not alter a redirect already under way.
                    QTimer::singleShot(delayMs, socket, [socket, to = location] {
                        socket->write("HTTP/1.1 302 Found\r\nLocation: " + to +
                                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                    return;
                }
                const QByteArray reason = status == 200 ? "OK" : status == 503 ? "Service Unavailable" : "Status";
                // The length is taken from the body, so the client can tell where the answer ends.
                // disconnectFromHost() first sends what is still queued, and closing after each
                // answer means a further request needs a new connection.
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            // The server owns its sockets and would otherwise keep them until it is destroyed
            // itself. The deletion is deferred because this runs inside the socket's own signal.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }
    QTcpServer server_;
};

// The default answer limit of 12 s is longer than the 10 s fetchOnce() waits, so tests about
// time-outs have to pass a shorter one to see the checker's own error.
NetworkUpdateChecker::Settings settingsFor(const QString& base, int connectMs = 8000, int responseMs = 12000) {
    NetworkUpdateChecker::Settings s;
    s.baseUrl = base;
    s.defaultPage = kDefaultPage;
    s.connectTimeoutMs = connectMs;
    s.responseTimeoutMs = responseMs;
    // A fetch must not open a browser by itself, so doing it fails the test. ControllerHarness
    // replaces this with a recorder.
    s.openUrl = [](const QUrl&) { ADD_FAILURE() << "no page is opened here"; };
    return s;
}

// One fetch, waited for.
std::optional<UpdateChecker::Result> fetchOnce(NetworkUpdateChecker& checker, const QString& lang = "en",
                                               int waitMs = 10000) {
    std::optional<UpdateChecker::Result> result;
    int calls = 0;
    checker.fetch(lang, [&](const UpdateChecker::Result& r) {
        ++calls;
        result = r;
    });
    waitUntil([&] { return calls > 0; }, waitMs);
    // Exactly one answer, also after the event loop had time for a second.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // At most one instead of exactly one: if no answer came, `result` is empty and the caller's
    // ASSERT_TRUE reports it. A second callback for the same fetch fails here.
    EXPECT_LE(calls, 1);
    return result;
}

TEST(UpdateRequest, PathQueryAndHeaders) {
    ScopedEnv env("VYN_UPDATE_TEST_CURRENT", "0.9.0+1");
    CannedServer server;
    NetworkUpdateChecker checker(settingsFor(server.base()));
    const auto result = fetchOnce(checker, "de");
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->info) << result->error.toStdString();

    const QList<QByteArray> line = server.requestLine().split(' ');
    // Method, target and protocol version, separated by blanks. The assertion guards the indexing
    // below and would also catch an unencoded blank in the target.
    ASSERT_EQ(line.size(), 3) << server.requestLine().toStdString();
    EXPECT_EQ(line[0], "GET");
    const QUrl target(QString::fromLatin1("http://h" + line[1]));
    EXPECT_EQ(target.path(), QString("/api/updates/vyn-esp-programmer"));
    // The "+" of the version travels encoded, so it cannot turn into a blank.
    EXPECT_TRUE(line[1].contains("current=0.9.0%2B1")) << line[1].toStdString();
    const QUrlQuery query(target);
    EXPECT_EQ(query.queryItemValue("current", QUrl::FullyDecoded), QString("0.9.0+1"));
    EXPECT_EQ(query.queryItemValue("lang"), QString("de"));
    // Compared with the checker's own values so the test holds on any platform; the next test pins
    // down what those values are.
    EXPECT_EQ(query.queryItemValue("os"), NetworkUpdateChecker::buildOs());
    EXPECT_EQ(query.queryItemValue("arch"), NetworkUpdateChecker::buildArch());
    // A header is not URL-encoded, so here the plus stays as it is, unlike in the query.
    EXPECT_EQ(server.header("User-Agent"), "VYN-ESP-Programmer/0.9.0+1");
    EXPECT_EQ(server.header("Accept"), "application/json");
}

TEST(UpdateRequest, OsAndArchOfThisBuild) {
#if defined(Q_OS_LINUX)
    EXPECT_EQ(NetworkUpdateChecker::buildOs(), QString("linux"));
#endif
    const QString cpu = QSysInfo::buildCpuArchitecture();
    // Mirrors the expected mapping: Qt's "x86_64" becomes "x64", both names of 64-bit ARM become
    // "arm64", and any other name, such as "i386", passes unchanged.
    const QString expected = cpu == "x86_64" ? "x64" : (cpu == "arm64" || cpu == "aarch64") ? "arm64" : cpu;
    EXPECT_EQ(NetworkUpdateChecker::buildArch(), expected);
}

TEST(UpdateRequest, BasePathPrefixKept) {
    CannedServer server;
    // The base ends in a slash on purpose: the path must be joined with exactly one, giving
    // "/mirror/api/..." rather than "/mirror//api/..." or a path without the prefix.
    NetworkUpdateChecker checker(settingsFor(server.base() + "/mirror/"));
    ASSERT_TRUE(fetchOnce(checker));
    EXPECT_TRUE(server.requestLine().startsWith("GET /mirror/api/updates/vyn-esp-programmer?"))
        << server.requestLine().toStdString();
}

struct TransferCase {
    const char* name;
    int status;
    QByteArray body;
    bool ok;
    QString error;  // expected error text (when !ok), or empty to check only that it failed
};

class UpdateTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(UpdateTransfer, AnswerReadOrRefused) {
    const TransferCase& c = GetParam();
    CannedServer server;
    server.status = c.status;
    server.body = c.body;
    NetworkUpdateChecker checker(settingsFor(server.base()));
    const auto result = fetchOnce(checker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->info.has_value(), c.ok) << result->error.toStdString();
    if (!c.ok) {
        EXPECT_FALSE(result->error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result->error, c.error);
        }
    }
}

// The frame takes 8 bytes in front and 2 behind, so padded(65536) holds 65526 times "x"; `size`
// must be at least 10. "pad" is not a key the answer knows, so only the length can make it fail.
QByteArray padded(qsizetype size) {
    // A valid object of exactly `size` bytes: {"pad":"xxx…"}
    const QByteArray head = R"({"pad":")", tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// The limit is inclusive: 65536 bytes pass and 65537 do not. A 503 is refused although its body is
// a valid answer. In "invalidUtf8" the byte C3 opens a two-byte character, but 28 cannot continue
// one. The line break and U+202E, which reverses the text direction, are JSON escapes, so they
// become real characters only after parsing and must be caught in the field's value.
const TransferCase kTransfers[] = {
    {"ok", 200, R"({"updateAvailable":true,"version":"1.5.0","build":61})", true, {}},
    {"status503", 503, R"({"updateAvailable":true})", false, "HTTP 503"},
    {"status404", 404, "not here", false, "HTTP 404"},
    {"justUnderTheLimit", 200, padded(64 * 1024), true, {}},
    {"overTheLimit", 200, padded(64 * 1024 + 1), false, en("upd.badAnswer", {{"detail", "> 64 KiB"}})},
    {"farOverTheLimit", 200, padded(1024 * 1024), false, en("upd.badAnswer", {{"detail", "> 64 KiB"}})},
    {"invalidUtf8", 200, QByteArray(R"({"version":"1.5.)") + char(0xC3) + char(0x28) + R"("})", false,
     en("upd.badAnswer", {{"detail", "UTF-8"}})},
    {"notJson", 200, "<html>maintenance</html>", false, en("upd.badAnswer", {{"detail", "JSON"}})},
    {"jsonArray", 200, "[1,2]", false, en("upd.badAnswer", {{"detail", "JSON"}})},
    {"wrongFieldType", 200, R"({"build":"61"})", false, en("upd.badAnswer", {{"detail", "build"}})},
    // A version is at most 64 printable characters: no forged log lines, no page of digits.
    {"version64", 200, R"({"version":")" + QByteArray(64, '9') + R"("})", true, {}},
    {"version65", 200, R"({"version":")" + QByteArray(65, '9') + R"("})", false,
     en("upd.badAnswer", {{"detail", "version"}})},
    {"versionLineBreak", 200, R"({"version":"1.5.0\n[12:00:00] Flashing complete"})", false,
     en("upd.badAnswer", {{"detail", "version"}})},
    {"fullVersionBidi", 200, R"({"version":"1.5.0","fullVersion":"1.5.0\u202E+61"})", false,
     en("upd.badAnswer", {{"detail", "fullVersion"}})},
};
INSTANTIATE_TEST_SUITE_P(Table, UpdateTransfer, ::testing::ValuesIn(kTransfers),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(UpdateTransferTime, SilentServerTimesOut) {
    CannedServer server;
    server.silent = true;
    // Connecting on this machine succeeds at once, so it is the 400 ms for the answer that run
    // out.
    NetworkUpdateChecker checker(settingsFor(server.base(), 8000, 400));
    QElapsedTimer t;
    t.start();
    const auto result = fetchOnce(checker);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->info);
    EXPECT_EQ(result->error, en("upd.timeout"));
    EXPECT_EQ(server.heads.size(), 1);  // the request did arrive
    // Well below the 8000 ms connect limit, so passing also shows that the answer's limit ended
    // the fetch and not the other one.
    EXPECT_LT(t.elapsed(), 5000);
}

// Redirects spend the one deadline of the answer: a server that keeps
// redirecting just inside it each time still times out once it has passed.
TEST(UpdateTransferTime, RedirectsDoNotRestartTheDeadline) {
    CannedServer server;
    server.redirects = 100;
    // Each redirect comes 300 ms after its request, well inside the 700 ms limit. With one shared
    // deadline the requests fall at about 0, 300 and 600 ms and the fetch ends at 700. If each
    // redirect restarted it, the limit would not trip and fetchOnce() would give up empty-handed
    // after 10 s.
    server.delayMs = 300;
    // Points back to the same host and port, since a redirect to another local origin would be
    // refused and end the test for a different reason.
    server.location = (server.base() + "/api/updates/vyn-esp-programmer?again").toLatin1();
    NetworkUpdateChecker checker(settingsFor(server.base(), 8000, 700));
    QElapsedTimer t;
    t.start();
    const auto result = fetchOnce(checker);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->info);
    EXPECT_EQ(result->error, en("upd.timeout"));
    EXPECT_GE(server.heads.size(), 2) << "redirects were followed until then";
    EXPECT_LT(t.elapsed(), 3000);
}

TEST(UpdateRedirect, FollowedOnlyToHttpsOrTheSameLocalOrigin) {
    // The same origin on this machine: followed.
    CannedServer server;
    server.redirects = 1;
    // A relative location resolves against the request, so host and port stay the same.
    server.location = "/api/updates/vyn-esp-programmer/moved";
    NetworkUpdateChecker checker(settingsFor(server.base()));
    const auto same = fetchOnce(checker);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->info) << same->error.toStdString();
    // The original request and the redirected one; requestLine() then shows the second.
    EXPECT_EQ(server.heads.size(), 2);
    EXPECT_TRUE(server.requestLine().startsWith("GET /api/updates/vyn-esp-programmer/moved"));

    // Plain http elsewhere (another port is another origin): refused, never asked.
    CannedServer other;
    CannedServer redirecting;
    redirecting.redirects = 1;
    redirecting.location = (other.base() + "/x").toLatin1();
    NetworkUpdateChecker elsewhere(settingsFor(redirecting.base()));
    const auto refused = fetchOnce(elsewhere);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->info);
    EXPECT_EQ(refused->error, en("upd.badRedirect", {{"url", (other.base() + "/x").toStdString()}}));
    // Not even a connection was opened: the target is judged before it is contacted.
    EXPECT_EQ(other.connections, 0);
}

TEST(UpdateTransferTime, NobodyListeningFailsWithoutWaiting) {
    quint16 port = 0;
    {
        // Listening once yields a port number that was just free; leaving the block closes the
        // server, so nobody answers there any more.
        CannedServer closed;
        port = closed.port();
    }
    NetworkUpdateChecker checker(settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    const auto result = fetchOnce(checker);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->info);
    // The wording comes from the network layer and can differ between systems, so only its
    // presence is checked.
    EXPECT_FALSE(result->error.isEmpty());
}

TEST(UpdateBase, OnlyHttpsOrThisMachine) {
    CannedServer server;
    const QString port = QString::number(server.port());
    const QString refused[] = {"http://example.com",    "http://10.0.0.1:" + port, "ftp://127.0.0.1:" + port,
                               "file:///tmp",           "not a url at all",        "https://",
                               "ws://127.0.0.1:" + port};
    for (const QString& base : refused) {
        NetworkUpdateChecker checker(settingsFor(base));
        QElapsedTimer t;
        t.start();
        const auto result = fetchOnce(checker);
        ASSERT_TRUE(result) << base.toStdString();
        EXPECT_FALSE(result->info) << base.toStdString();
        EXPECT_EQ(result->error, en("upd.insecure")) << base.toStdString();
        EXPECT_LT(t.elapsed(), 2000) << base.toStdString();
    }
    EXPECT_EQ(server.connections, 0);

    NetworkUpdateChecker local(settingsFor(server.base()));
    ASSERT_TRUE(fetchOnce(local));
    // Shows that the counter does move for an accepted base, which gives the zero above its
    // meaning.
    EXPECT_EQ(server.connections, 1);
}

TEST(UpdateBase, TlsBackendPresentForHttps) {
    // The real endpoint is https: without Qt's TLS plugin and OpenSSL every check would fail.
    EXPECT_TRUE(QSslSocket::supportsSsl()) << QSslSocket::activeBackend().toStdString();
}

TEST(UpdateBase, EnvironmentReplacesTheBuiltInBase) {
    // Taken before the variable is set, so it holds the built-in values; main() has removed any
    // value from the shell.
    const NetworkUpdateChecker::Settings built = NetworkUpdateChecker::defaults();
    EXPECT_TRUE(built.baseUrl.startsWith("https://")) << built.baseUrl.toStdString();
    EXPECT_TRUE(browsablePage(built.defaultPage).has_value()) << built.defaultPage.toStdString();
    // defaults() reads the variable on each call, so the next calls see the new base while the
    // default page stays. Nothing is contacted: only settings are compared.
    ScopedEnv env("VYN_UPDATE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(NetworkUpdateChecker::defaults().baseUrl, QString("http://127.0.0.1:9"));
    EXPECT_EQ(NetworkUpdateChecker::defaults().defaultPage, built.defaultPage);
}

// ---------------------------------------------------------------- the controller's check

const QByteArray kOffer =
    R"({"updateAvailable":true,"version":"1.5.0","build":61,"fullVersion":"1.5.0+61","released":"2025-03-07"})";

// Drives a real AppController and a real checker against its own CannedServer, with ports, stubs
// and browser replaced. `ctl` is declared after `server` and `checker`, so it is destroyed before
// them. Tests set the server's answer after construction, which works because the constructor
// starts no check.
struct ControllerHarness {
    QTemporaryDir dir;
    CannedServer server;
    std::shared_ptr<NetworkUpdateChecker> checker;
    std::unique_ptr<AppController> ctl;
    QList<QUrl> opened;
    int updateSignals = 0;

    explicit ControllerHarness(bool withChecker = true, bool autoCheck = true) {
        L.lang = AppLang::en;
        AppController::Options o;
        o.listPorts = [] { return std::vector<SerialPortInfo>{}; };
        o.readStub = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        o.settingsFile = (dir.path() + "/settings.json").toStdString();
        o.localeName = "en_US";
        o.portRefreshMs = 0;
        o.persistSettings = false;
        if (withChecker) {
            // 1.5 s for an answer keeps the time-out tests short and well inside the 10 s that
            // waitUntil() allows.
            NetworkUpdateChecker::Settings s = settingsFor(server.base(), 8000, 1500);
            // Records the address instead of starting a browser. It captures `this`, so the
            // harness has to stay where it was built.
            s.openUrl = [this](const QUrl& url) { opened << url; };
            checker = std::make_shared<NetworkUpdateChecker>(s);
            o.updateChecker = checker;
        }
        o.autoUpdateCheck = autoCheck;
        ctl = std::make_unique<AppController>(o);
        // Connected before loadSettings(), so a change signalled while loading would be counted
        // too; the tests expect the count to start from zero.
        QObject::connect(&ctl->updates(), &UpdateCheck::changed, [this] { ++updateSignals; });
        ctl->loadSettings();
    }
    // Starts a check and waits until it has ended.
    void check(bool manual) {
        ctl->updates().check(manual);
        // The check must be running as soon as the call returns. Otherwise the wait below could
        // succeed at once, before anything had started. A failed ASSERT leaves only this helper,
        // and the calling test goes on.
        ASSERT_TRUE(ctl->updates().checking());
        ASSERT_TRUE(waitUntil([this] { return !ctl->updates().checking(); }));
    }
    std::vector<LogLine> linesAt(LogLevel level) const {
        std::vector<LogLine> out;
        for (const LogLine& l : ctl->logStore().lines())
            if (l.level == level) out.push_back(l);
        return out;
    }
    QString status() const {
        // No status and an empty one both read as an empty string, which the tests use for
        // "nothing shown".
        return ctl->updates().status() ? QString::fromStdString(*ctl->updates().status()) : QString();
    }
};

TEST(UpdateFlow, AutomaticCheckOffersAVersionOncePerRun) {
    ControllerHarness h;
    h.server.body = kOffer;
    h.check(false);
    const QString found = QString::fromUtf8("New version available: v1.5.0 \u00B7 build 61");
    EXPECT_EQ(h.status(), found);
    // An available version is news, not the all-clear, so the status is not marked as good.
    EXPECT_FALSE(h.ctl->updates().statusOk());
    const auto infos = h.linesAt(LogLevel::info);
    ASSERT_EQ(std::count_if(infos.begin(), infos.end(),
                            [&](const LogLine& l) { return QString::fromStdString(l.text) == found; }),
              1);

    // Taking the offer also clears it, so it has to be kept in a variable for the checks below.
    const QVariantMap offer = h.ctl->updates().takePendingUpdate();
    EXPECT_EQ(offer.value("versionText").toString(), QString::fromUtf8("v1.5.0 \u00B7 build 61"));
    EXPECT_EQ(offer.value("released").toString(), QString("2025-03-07"));
    EXPECT_EQ(offer.value("page").toString(), kDefaultPage);           // the answer had none
    EXPECT_EQ(offer.value("host").toString(), QString("pages.test"));  // the host the dialog names
    EXPECT_EQ(offer.value("fullVersion").toString(), QString("1.5.0+61"));
    EXPECT_TRUE(h.ctl->updates().takePendingUpdate().isEmpty());  // taken once
    EXPECT_TRUE(h.ctl->updates().takePendingNotice().isEmpty());  // an offer is no notice

    // The same version again on an automatic check: no second offer.
    h.check(false);
    EXPECT_TRUE(h.ctl->updates().takePendingUpdate().isEmpty());
    // Only the offer is held back on a repeat; the status line still names the version.
    EXPECT_EQ(h.status(), found);

    // A newer one is offered.
    h.server.body = R"({"updateAvailable":true,"version":"1.6.0","fullVersion":"1.6.0"})";
    h.check(false);
    EXPECT_EQ(h.ctl->updates().takePendingUpdate().value("versionText").toString(), QString("v1.6.0"));

    // A manual check offers even the version already offered.
    h.check(true);
    // 1.6.0 was offered by the check just before, so an automatic check would have stayed silent
    // here.
    EXPECT_EQ(h.ctl->updates().takePendingUpdate().value("versionText").toString(), QString("v1.6.0"));
    EXPECT_TRUE(h.ctl->updates().takePendingNotice().isEmpty());
}

TEST(UpdateFlow, ManualCheckWithoutUpdateGivesGoodNotice) {
    ControllerHarness h;
    h.server.body = R"({"updateAvailable":false,"version":"0.1.0"})";
    h.check(true);
    EXPECT_EQ(h.status(), en("upd.latest"));
    EXPECT_TRUE(h.ctl->updates().statusOk());
    const QVariantMap notice = h.ctl->updates().takePendingNotice();
    EXPECT_EQ(notice.value("text").toString(), en("upd.latest"));
    EXPECT_TRUE(notice.value("good").toBool());
    EXPECT_TRUE(h.ctl->updates().takePendingNotice().isEmpty());
    EXPECT_TRUE(h.ctl->updates().takePendingUpdate().isEmpty());
    // Counts from the start of the harness, so setting up the controller must not log a warning
    // either.
    EXPECT_TRUE(h.linesAt(LogLevel::warn).empty());
}

TEST(UpdateFlow, ManualFailureShowsHttpStatus) {
    ControllerHarness h;
    h.server.status = 503;
    h.check(true);
    // The checker's own error text is placed inside the controller's message; status and notice
    // both show the combined text.
    const QString failed = en("upd.failed", {{"err", "HTTP 503"}});
    EXPECT_EQ(h.status(), failed);
    EXPECT_FALSE(h.ctl->updates().statusOk());
    const QVariantMap notice = h.ctl->updates().takePendingNotice();
    EXPECT_EQ(notice.value("text").toString(), failed);
    EXPECT_FALSE(notice.value("good").toBool());
    EXPECT_EQ(h.linesAt(LogLevel::warn).size(), 1u);
}

TEST(UpdateFlow, AutomaticChecksWithoutNewsAreQuiet) {
    ControllerHarness h;
    h.server.status = 503;
    // Taken after construction because loading the settings may already have logged lines; what
    // counts is the difference.
    const size_t linesBefore = h.ctl->logStore().lines().size();
    h.check(false);
    EXPECT_EQ(h.status(), QString());
    EXPECT_TRUE(h.ctl->updates().takePendingNotice().isEmpty());
    EXPECT_TRUE(h.ctl->updates().takePendingUpdate().isEmpty());
    // An automatic failure leaves its trace in the log only. The assertion also makes sure there
    // is a last line before back() is used.
    ASSERT_EQ(h.ctl->logStore().lines().size(), linesBefore + 1);
    EXPECT_EQ(h.ctl->logStore().lines().back().level, LogLevel::warn);
    EXPECT_EQ(QString::fromStdString(h.ctl->logStore().lines().back().text), en("upd.failed", {{"err", "HTTP 503"}}));

    // No update on an automatic check: nothing at all.
    h.server.status = 200;
    h.server.body = R"({"updateAvailable":false})";
    h.check(false);
    EXPECT_EQ(h.status(), QString());
    EXPECT_TRUE(h.ctl->updates().takePendingNotice().isEmpty());
    // Still the one line of the failed check: the second check added none.
    EXPECT_EQ(h.ctl->logStore().lines().size(), linesBefore + 1);
}

TEST(UpdateFlow, ManualCheckClearsTheOldStatusWhileItRuns) {
    ControllerHarness h;
    h.server.status = 503;
    h.check(true);
    ASSERT_FALSE(h.status().isEmpty());
    h.server.silent = true;
    // Called directly instead of through h.check(), which would wait for the end; the state in
    // between has to be seen before the event loop runs.
    h.ctl->updates().check(true);
    EXPECT_EQ(h.status(), QString());
    EXPECT_TRUE(h.ctl->updates().checking());
    ASSERT_TRUE(waitUntil([&] { return !h.ctl->updates().checking(); }));
    EXPECT_EQ(h.status(), en("upd.failed", {{"err", en("upd.timeout").toStdString()}}));
}

TEST(UpdateFlow, PressingWhileACheckRunsDoesNothing) {
    ControllerHarness h;
    // A silent server keeps the first check open for its full 1.5 s, so the two calls that follow
    // are certain to meet a running check.
    h.server.silent = true;
    h.ctl->updates().check(true);
    // The change is signalled within the call itself, before any event is processed.
    EXPECT_EQ(h.updateSignals, 1);
    h.ctl->updates().check(true);
    h.ctl->updates().check(false);
    EXPECT_EQ(h.updateSignals, 1);
    ASSERT_TRUE(waitUntil([&] { return h.server.heads.size() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !h.ctl->updates().checking(); }));
    EXPECT_EQ(h.server.heads.size(), 1);
    // One signal for the start and one for the end; the ignored calls added none.
    EXPECT_EQ(h.updateSignals, 2);
    EXPECT_EQ(h.linesAt(LogLevel::warn).size(), 1u);
}

TEST(UpdateFlow, InitChecksOnceUnlessTheFrontEndSaysNo) {
    {
        ControllerHarness h(true, true);
        h.server.body = kOffer;
        h.ctl->init();
        EXPECT_TRUE(h.ctl->updates().checking());
        ASSERT_TRUE(waitUntil([&] { return !h.ctl->updates().checking(); }));
        EXPECT_EQ(h.server.heads.size(), 1);
        EXPECT_FALSE(h.ctl->updates().takePendingUpdate().isEmpty());
    }
    {
        ControllerHarness h(true, false);
        h.ctl->init();
        EXPECT_FALSE(h.ctl->updates().checking());
        QElapsedTimer t;
        t.start();
        // Runs the event loop for 300 ms so that a check started with a delay would show up as a
        // connection. The result needs no test, as the condition is the time itself.
        waitUntil([&] { return t.elapsed() > 300; });
        EXPECT_EQ(h.server.connections, 0);
    }
}

TEST(UpdateFlow, WithoutACheckerNothingIsChecked) {
    // Without a checker a manual check ends before it starts: no running state and no signal. The
    // harness still runs its server, so the count of connections remains meaningful.
    ControllerHarness h(false);
    h.ctl->init();
    h.ctl->updates().check(true);
    EXPECT_FALSE(h.ctl->updates().checking());
    EXPECT_EQ(h.updateSignals, 0);
    EXPECT_EQ(h.server.connections, 0);
    h.ctl->updates().openInBrowser("https://vyn.tools");  // nothing to open with, nothing happens
}

TEST(UpdateFlow, OnlySecurePagesReachTheBrowser) {
    const std::pair<const char*, bool> rows[] = {
        {"https://x.test/esp-programmer?from=app", true},
        {"http://x.test/esp-programmer", false},
        {"file:///etc/passwd", false},
        {"/esp-programmer", false},
        {"javascript:alert(1)", false},
        {"ms-settings:", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [url, passes] : rows) {
        // A new harness for each row, so the opened pages and the warnings of one address do not
        // carry over to the next.
        ControllerHarness h;
        const size_t warnsBefore = h.linesAt(LogLevel::warn).size();
        h.ctl->updates().openInBrowser(url);
        ASSERT_EQ(h.opened.size(), 1) << url;
        EXPECT_EQ(h.opened[0], passes ? QUrl(url) : QUrl(kDefaultPage)) << url;
        EXPECT_EQ(h.linesAt(LogLevel::warn).size(), warnsBefore + (passes ? 0 : 1)) << url;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the tests use sockets, timers or the event loop, and lives until they
    // have all run.
    QCoreApplication app(argc, argv);
    // For the tests that build no harness: the checker's messages are compared with English texts
    // from en().
    L.lang = AppLang::en;
    // The tests set these themselves; values from the calling shell must not leak in.
    qunsetenv("VYN_UPDATE_URL");
    qunsetenv("VYN_UPDATE_TEST_CURRENT");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
