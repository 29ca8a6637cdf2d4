// The typed signal connections: the handler hears the signal's own arguments, goes with its
// holder, and a handler of another signature is refused at the connection.
#include "signal_connect.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmoran::shell {
namespace {

struct Listener {
  std::vector<std::string> heard;
  // The action is made with a string parameter type, so the target holds a string here; "sleep"
  // activated with "15" is recorded as "sleep=15".
  void on_activate(GSimpleAction* action, GVariant* target) {
    heard.push_back(std::string(g_action_get_name(G_ACTION(action))) + "=" + g_variant_get_string(target, nullptr));
  }
};

TEST(SignalConnect, MemberFunctionsAndLambdasHearTheArgumentsUntilTheirHolderGoes) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new("sleep", G_VARIANT_TYPE_STRING));
  Listener listener;
  auto alive = std::make_shared<int>(0);  // held by the lambda's copy while it is connected
  {
    // Both holders live only in this block, while the action and the listener outlive it. GObject
    // runs handlers in connection order, which is why the member's entry comes first in the final
    // list.
    const SignalConnection by_member = connect(action.get(), "activate", &listener, &Listener::on_activate);
    const SignalConnection by_lambda = connect<void(GSimpleAction*, GVariant*)>(
        action.get(), "activate", [&listener, alive](GSimpleAction*, GVariant* target) {
          listener.heard.push_back(std::string("lambda=") + g_variant_get_string(target, nullptr));
        });
    // One reference is the test's own, the other belongs to the connected copy of the lambda; a
    // count of 2 also shows that no further copy lingers.
    EXPECT_EQ(alive.use_count(), 2);
    g_action_activate(G_ACTION(action.get()), g_variant_new_string("15"));
  }
  // Both disconnected, the lambda's copy freed: a later emission reaches no one.
  EXPECT_EQ(alive.use_count(), 1);
  // The action itself is still alive and enabled, so "activate" is emitted again; "30" missing
  // from the list proves the disconnection.
  g_action_activate(G_ACTION(action.get()), g_variant_new_string("30"));
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"sleep=15", "lambda=15"}));
}

TEST(SignalConnect, AHandlerOfAnotherSignatureIsNotConnected) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new("toggle", nullptr));
  int calls = 0;
  // The tag's value is unused and only its type carries the signature. The handler takes any
  // arguments, so a refusal can come only from the declared signature or the signal name.
  const auto wrong = [&](auto signature_tag, const char* signal) {
    using Signature = typename decltype(signature_tag)::type;
    return connect<Signature>(action.get(), signal, [&calls](auto...) -> gboolean {
      ++calls;
      return FALSE;
    });
  };
  struct TooFew {
    using type = void(GSimpleAction*);
  };
  struct Returns {
    using type = gboolean(GSimpleAction*, GVariant*);
  };
  // These are the right types for "activate", so here only the unknown name can cause the refusal.
  struct NoSuchSignal {
    using type = void(GSimpleAction*, GVariant*);
  };
  // An expectation must be set before the call that logs; a matching critical message is then
  // swallowed instead of ending the test.
  g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*does not have the handler's signature*");
  const SignalConnection too_few = wrong(TooFew{}, "activate");
  g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*does not have the handler's signature*");
  const SignalConnection returns = wrong(Returns{}, "activate");
  g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*does not have the handler's signature*");
  const SignalConnection missing = wrong(NoSuchSignal{}, "no-such-signal");
  g_test_assert_expected_messages();
  // The three holders are still in scope, so a handler connected despite its message would be
  // counted here.
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(SignalConnect, RunOnceRunsOnceAndAReleasedSourceNever) {
  int ran = 0, released = 0;
  SourceId kept(run_once(0, [&] { ++ran; }));
  SourceId dropped(run_once(0, [&] { ++released; }));
  // The reset comes before the loop first runs, while the callback is still pending.
  dropped.reset();
  // These iterations do not block, so a source that is gone cannot hang the test; several passes
  // would also expose a second run.
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  kept.forget();  // it ended by itself
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(released, 0);
}

}  // namespace
}  // namespace velmoran::shell
