// ovk-console against a hostile peer: one that can write anything into the
// shared drive S: (node files, queues) and any entry into NODE-A's queue.
#include <filesystem>
#include <string>

#include "tests/tools/service_fixture.h"

namespace Testing {
namespace {

class HostileTest : public ServiceTest {
 protected:
  // Whether a record of the service's log holds `text`.
  bool LogHolds(const std::string& text) {
    return ServiceLog().find(text) != std::string::npos;
  }
};

// One message must not make work without end: an answer that asks for an
// answer again, directly, through a value, doubling, without a source line,
// or bouncing between two live computers.
TEST_F(HostileTest, AnAnswerNeverAsksForAnotherAnswer) {
  NodeB("EXISTS!");
  Data::Set(variables, "Q", "Shell: return, (data:Q)");
  Data::Set(variables, "D", "Shell: return, (data:D)(data:D)");
  const std::string entries[] = {
      "DO Shell: return, (data:Q)",
      "SET SOURCE = NODE-A\r\nDO Shell: return, (data:D)",
      "DO Shell: return,  shell : RETURN , data: set,X,1",
      "SET SOURCE = NODE-B\r\nSENDTO [NODE-A] Shell: return, Shell: return, "
      "data: set,X,1"};
  for (const std::string& entry : entries) {
    Send(entry);
    CarryAll();
    EXPECT_EQ(Input(), "") << entry;
  }
  EXPECT_EQ(InputB(), "");
  EXPECT_EQ(Variable("X"), "");
  EXPECT_TRUE(
      LogHolds("Refused to return [Shell: return, (data:Q)] to "
               "[NODE-A]: an answer must not ask for another"));
}

// A text that the service writes for a peer cannot hold a second entry of the
// peer's making: not through a line break in the message, nor in a value.
TEST_F(HostileTest, ForwardedOrReturnedTextCannotForgeAnEntry) {
  NodeB("EXISTS!");
  const std::string forged =
      "--- forged\nSET SOURCE = NODE-Z\nDO data: set,E,1";
  Data::Set(variables, "V", "x\n" + forged);
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] x\n" + forged);
  Send("SET SOURCE = NODE-B\r\nDO Shell: return, data: set,R,(data:V)");
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] " + std::string("a\0b", 3));
  CarryAll();
  EXPECT_EQ(InputB(), "");
  EXPECT_TRUE(LogHolds("a line of it would begin a new entry"));
  EXPECT_TRUE(LogHolds("it holds a NUL byte"));
}

TEST_F(HostileTest, OversizedEntriesAnswersAndQueuesAreRefused) {
  NodeB("EXISTS!");
  const std::string big(Console::EntryLimit, 'v');
  Send("SET SOURCE = NODE-B\r\nDO data: set,Big," + big);
  Data::Set(variables, "Half", big.substr(0, Console::EntryLimit / 2 + 1));
  Send("SET SOURCE = NODE-B\r\nDO Shell: return, (data:Half)(data:Half)");
  CarryAll();
  EXPECT_EQ(Variable("Big"), "");
  EXPECT_EQ(InputB(), "");
  EXPECT_TRUE(LogHolds("Dropped an entry of "));
  EXPECT_TRUE(LogHolds("bytes, longer than"));
  // A peer's text shows in the log only up to the limit.
  EXPECT_LT(ServiceLog().size(), 4 * Console::LogTextLimit);

  WriteHost(Host(inputB), std::string(Console::QueueLimit, '-'));
  Send("SET SOURCE = NODE-C\r\nSENDTO [NODE-B] data: set,A,1");
  CarryAll();
  EXPECT_EQ(InputB().size(), size_t(Console::QueueLimit));
  EXPECT_TRUE(LogHolds("its input [S:\\B.POF] it holds"));
}

}  // namespace
}  // namespace Testing
