/*
 * Runs calls between the two ends of a named channel, Host and App, which both live in the test's
 * process. A call made on one end reaches the handler set on the other, and the MethodResult given
 * to that handler carries the answer back. The caller's task then yields the value, or throws
 * PlatformException for an error and MissingPluginException when nothing implements the method.
 * Handlers are set before the first call that needs them.
 */
#include "platform/method_channel.h"
#include "support/test_env.h"

using platform::ChannelEnd;
using platform::MethodChannel;
using platform::MethodResult;
using json = nlohmann::json;

class MethodChannelTest : public AppTest {};

TEST_F(MethodChannelTest, AnswersValueErrorAndNotImplemented) {
    MethodChannel host(QStringLiteral("ruvane/test"), ChannelEnd::Host);
    MethodChannel app(QStringLiteral("ruvane/test"), ChannelEnd::App);
    host.setMethodCallHandler([](const platform::MethodCall &call, const MethodResult &result) {
        if (call.method == QStringLiteral("echo")) result.success(call.arguments);
        else if (call.method == QStringLiteral("fail")) result.error("START_FAILED", "no core", json{{"x", 1}});
        else result.notImplemented();
    });

    EXPECT_EQ(runTask(app.invokeMethod("echo", json{{"a", 1}})), (json{{"a", 1}}));
    try {
        runTask(app.invokeMethod("fail"));
        // Reached only if the call above did not throw; FAIL returns from the test and is not
        // caught below.
        FAIL() << "expected an error answer";
    } catch (const platform::PlatformException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("START_FAILED"));
        EXPECT_EQ(e.message(), QStringLiteral("no core"));
        EXPECT_EQ(e.details(), (json{{"x", 1}}));
    }
    EXPECT_THROW(runTask(app.invokeMethod("other")), platform::MissingPluginException);
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerCountsAndADroppedHandleAnswers) {
    MethodChannel host(QStringLiteral("ruvane/test"), ChannelEnd::Host);
    MethodChannel app(QStringLiteral("ruvane/test"), ChannelEnd::App);
    // A copy of the handle stored here outlives the handler, which keeps the call open until it is
    // answered.
    std::optional<MethodResult> kept;
    host.setMethodCallHandler([&](const platform::MethodCall &call, const MethodResult &result) {
        if (call.method == QStringLiteral("twice")) {
            result.success(true);
            result.success(false);
            result.error("LATE");
        } else if (call.method == QStringLiteral("later")) {
            kept = result; // answered after the handler returned
        }
        // any other method: the handle is dropped without an answer
    });
    EXPECT_EQ(runTask(app.invokeMethod("twice")), json(true));
    // The handler matches neither name and keeps no copy, so the call ends as not implemented
    // instead of leaving its caller waiting.
    EXPECT_THROW(runTask(app.invokeMethod("dropped")), platform::MissingPluginException);

    auto pending = app.invokeMethod("later");
    // The handler need not have run when invokeMethod returns, so kept must be filled before it is
    // dereferenced below.
    waitUntil([&] { return kept.has_value(); });
    kept->success(42);
    EXPECT_EQ(runTask(std::move(pending)), json(42));
}

TEST_F(MethodChannelTest, CallsGoBothWaysAndAnEndWithoutHandlerIsNotImplemented) {
    MethodChannel host(QStringLiteral("ruvane/tray"), ChannelEnd::Host);
    MethodChannel app(QStringLiteral("ruvane/tray"), ChannelEnd::App);
    QString seen;
    app.setMethodCallHandler([&](const platform::MethodCall &call, const MethodResult &result) {
        seen = call.method;
        result.success();
    });
    // success() without a value arrives as JSON null.
    EXPECT_EQ(runTask(host.invokeMethod("trayAction", json{{"action", "quit"}})), json(nullptr));
    EXPECT_EQ(seen, QStringLiteral("trayAction"));
    // Only the app end has a handler. It serves calls coming from the host, not those its own end
    // makes, so this one finds nobody to answer.
    EXPECT_THROW(runTask(app.invokeMethod("init")), platform::MissingPluginException);
}
