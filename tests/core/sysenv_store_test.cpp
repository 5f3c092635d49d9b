/*
 * Exercises the client's settings store through its three ways in: item lists from query replies,
 * the 5280-byte legacy block, and single sections. Each way has its own integrity check, and the
 * tests assert that refused input leaves the store as it was. Round trips let the DVR simulator
 * encode a filled store and then compare what the client decoded, while the hand-built cases pin
 * exact bytes, cut input and wrong sums. The legacy block first passes through a collector that
 * must see an acknowledgement, then data, then an end packet. The last test runs a writer and a
 * reader on one store at the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/protocol/sysenv_block_transfer.h"
#include "core/protocol/sysenv_store.h"
#include "tests/standins/dvrsim/answers.h"

using namespace orva;
using orva::dvrsim::SimDvrSettings;

namespace {

// Builds one item as it travels in a reply. The length is cast to 16 bits, so data must stay below
// 65536 bytes.
std::vector<uint8_t> Item(int id, std::vector<uint8_t> data) {
  std::vector<uint8_t> out;
  AppendSysEnvItem(out, static_cast<uint16_t>(id), data.data(), static_cast<uint16_t>(data.size()));
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Parses one command packet of a reply list.
CommandHeader Head(const std::vector<uint8_t>& pkt, const uint8_t** pl = nullptr,
                   uint32_t* pn = nullptr) {
  CommandHeader h;
  const uint8_t* p;
  uint32_t n;
  EXPECT_TRUE(ParseCommand(pkt.data(), pkt.size(), &h, &p, &n));
  if (pl) *pl = p;
  if (pn) *pn = n;
  return h;
}

// Runs the settings read of a level-49+ DVR: every batch query answered by the simulator.
bool ReadByBatches(const SimDvrSettings& sim, CDvrSysEnv& env) {
  bool first = false;
  for (const SysEnvQuery& q : BuildSysEnvQueries()) {
    // One query can bring several reply packets. Each carries the byte sum of its own payload in
    // param, so each is checked and applied separately.
    auto replies = dvrsim::SysEnvQueryReply(sim, static_cast<int32_t>(q.byteSum),
                                            q.payload.data(), q.payload.size());
    for (const auto& r : replies) {
      const uint8_t* p;
      uint32_t n;
      CommandHeader h = Head(r, &p, &n);
      EXPECT_EQ(h.code, cmd::TA_CMDPKG_QUERYSYSENVACK);
      EXPECT_EQ(h.result, 1);
      // The |= keeps an earlier true and still evaluates the right side. A short-circuiting ||
      // would stop applying replies once the flag was set.
      first |= env.ApplyQueryReply(h.param, p, n) == SysEnvReplyResult::kAppliedFirst;
    }
  }
  return first;
}

// Runs the simulator's block transfer through the client's collector.
std::vector<uint8_t> ReceiveBlock(const std::vector<dvrsim::Packet>& packets) {
  // The collector keeps state between packets, so they must be fed in the order the simulator
  // returned them: the acknowledgement starts the transfer, and data before it would be ignored.
  SysEnvBlockTransfer t;
  for (const auto& pkt : packets) {
    const uint8_t* p;
    uint32_t n;
    CommandHeader h = Head(pkt, &p, &n);
    if (h.code == cmd::TA_CMDPKG_QUERYSYSENVBLOCKACK) {
      EXPECT_EQ(t.OnAck(h.result, h.param), SysEnvBlockTransfer::Step::kStarted);
    } else if (h.code == cmd::TA_CMDPKG_SYSENVBLOCKDATA) {
      auto step = t.OnData(h.param, p, n);
      if (step == SysEnvBlockTransfer::Step::kComplete) return t.Block();
      EXPECT_EQ(step, SysEnvBlockTransfer::Step::kAppended);
    }
  }
  // Reached when the packets run out before the collector reports completion. The empty result
  // then also fails the caller's size check.
  ADD_FAILURE() << "transfer did not complete";
  return {};
}

}  // namespace

// Bytes stored are the smaller of the length sent and the parameter's size. Two bytes for the
// 4-byte 2692 leave its other two at 0x11; eight bytes for the 2-byte 2693 store two. A
// zero-length item changes nothing but still counts as applied.
TEST(SysEnvStore, ItemApplyTable) {
  struct Row {
    const char* what;
    int id;
    std::vector<uint8_t> data;
    std::vector<uint8_t> expect;  // the parameter afterwards (store starts all 0x11)
  } rows[] = {
      {"4-byte whole", 2692, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"4-byte, 2 bytes sent", 2692, {9, 8}, {9, 8, 0x11, 0x11}},
      {"2-byte, 8 bytes sent", 2693, {5, 6, 7, 7, 7, 7, 7, 7}, {5, 6}},
      {"1-byte", 2694, {0xEE}, {0xEE}},
      {"9-byte text", 2739, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0}, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0}},
      {"33-byte", 2773, Bytes(33, 0x42), Bytes(33, 0x42)},
      {"43-byte", 2783, Bytes(43, 0x43), Bytes(43, 0x43)},
      {"record array", 2836, Bytes(288, 0x44), Bytes(288, 0x44)},
      {"two-dimensional", 2718, Bytes(840, 0x45), Bytes(840, 0x45)},
      {"largest", 2897, Bytes(1024, 0x46), Bytes(1024, 0x46)},
      {"last id", 2903, Bytes(16, 0x47), Bytes(16, 0x47)},
      {"zero length", 2751, {}, Bytes(16, 0x11)},
  };
  for (const Row& r : rows) {
    CDvrSysEnv env;
    // As long as the whole store, so any parameter's fill can be cut from its front. The nonzero
    // value makes an untouched byte differ from one that was cleared.
    std::vector<uint8_t> fill(10030, 0x11);
    for (int id = kSysEnvFirstId; id <= kSysEnvLastId; ++id) {
      auto item = Item(id, std::vector<uint8_t>(fill.begin(), fill.begin() + env.Schema().Size(id)));
      env.ApplySysEnvItems(item.data(), item.size());
    }
    auto before = env.StoreSnapshot();
    auto item = Item(r.id, r.data);
    SysEnvItemStats st;
    // The return value tells whether the list contained 2692, not whether this is its first
    // arrival: the fill loop above has already applied that id once.
    EXPECT_EQ(env.ApplySysEnvItems(item.data(), item.size(), &st), r.id == 2692) << r.what;
    EXPECT_EQ(st.applied, 1) << r.what;
    EXPECT_FALSE(st.truncated) << r.what;
    EXPECT_EQ(env.GetParam(r.id), r.expect) << r.what;
    // Nothing outside the parameter moved.
    auto after = env.StoreSnapshot();
    // An unclipped copy would show up here. Parameter 2693 occupies store bytes 4 and 5, so eight
    // bytes written there would run over 2694 at 6 and into 2695 at 7.
    size_t off = env.Schema().Offset(r.id), size = env.Schema().Size(r.id);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + off, before.begin())) << r.what;
    EXPECT_TRUE(std::equal(after.begin() + off + size, after.end(), before.begin() + off + size))
        << r.what;
  }
}

TEST(SysEnvStore, WalkSkipsUnknownIdsAndStopsAtTruncation) {
  // An oversized item moves the walk by its own length; an unknown id is skipped by its length.
  CDvrSysEnv env;
  // The walk must advance by the length sent, not the length stored: after 2693 it moves on eight
  // data bytes though two were kept. The ids 2691 and 2904 lie just outside the range, so with
  // 9999 three items are skipped, and 2694 at the end proves the walk stayed in step.
  auto payload = Cat({Item(2693, {1, 2, 3, 4, 5, 6, 7, 8}), Item(9999, Bytes(20, 0xFF)),
                      Item(2691, {1}), Item(2904, {1}), Item(2694, {0x77})});
  SysEnvItemStats st;
  EXPECT_FALSE(env.ApplySysEnvItems(payload.data(), payload.size(), &st));
  EXPECT_EQ(st.applied, 2);
  EXPECT_EQ(st.skipped, 3);
  EXPECT_FALSE(st.truncated);
  EXPECT_EQ(env.GetParam(2693), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(env.GetParam(2694), (std::vector<uint8_t>{0x77}));

  // Cut cases: an item whose length runs past the end, a half head, an unknown id
  // whose length runs past the end. Items before the cut count; nothing after it.
  struct Cut { const char* what; std::vector<uint8_t> payload; int applied; } cuts[] = {
      {"data past end", Cat({Item(2692, {1, 1, 1, 1}), Item(2694, Bytes(1, 9))}), 1},
      {"half head", Cat({Item(2692, {1, 1, 1, 1}), {0x86, 0x0A, 0}}), 1},
      {"unknown id past end", Cat({Item(9999, Bytes(4, 0)), Item(2694, {9})}), 0},
  };
  cuts[0].payload.pop_back();                 // last item one byte short
  // An item's length field is at its offset 4, and the unknown item comes first in this payload.
  // Skipping by 60000 would leave the buffer, so the valid 2694 behind it is not reached.
  PutLe16(cuts[2].payload.data() + 4, 60000);  // unknown id claims 60000 bytes
  for (auto& c : cuts) {
    CDvrSysEnv e;
    SysEnvItemStats s;
    bool first = e.ApplySysEnvItems(c.payload.data(), c.payload.size(), &s);
    EXPECT_TRUE(s.truncated) << c.what;
    EXPECT_EQ(s.applied, c.applied) << c.what;
    // In these rows the one item that can be applied is 2692, so the returned flag and the count
    // of 1 go together.
    EXPECT_EQ(first, c.applied == 1) << c.what;
    EXPECT_EQ(e.GetParam(2694), (std::vector<uint8_t>{0})) << c.what;
  }
  EXPECT_FALSE(env.ApplySysEnvItems(nullptr, 0));
}

TEST(SysEnvStore, QueryReplyChecksTheByteSum) {
  CDvrSysEnv env;
  auto payload = Item(2692, {1, 0, 0, 0});
  uint32_t sum = SysEnvByteSum(payload.data(), payload.size());
  // The sum is checked before any item is applied: one off, and 2692 still reads as zeros.
  EXPECT_EQ(env.ApplyQueryReply(static_cast<int32_t>(sum + 1), payload.data(), payload.size()),
            SysEnvReplyResult::kBadChecksum);
  EXPECT_EQ(env.GetParam(2692), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(env.ApplyQueryReply(static_cast<int32_t>(sum), payload.data(), payload.size()),
            SysEnvReplyResult::kAppliedFirst);
  // An accepted reply without 2692 gives kApplied; the one above contained it and gave
  // kAppliedFirst.
  auto other = Item(2694, {3});
  EXPECT_EQ(env.ApplyQueryReply(static_cast<int32_t>(SysEnvByteSum(other.data(), other.size())),
                                other.data(), other.size()),
            SysEnvReplyResult::kApplied);
}

TEST(SysEnvStore, GetParamBounds) {
  CDvrSysEnv env;
  // Larger than the biggest parameter read here, so buf[1024] can serve as a guard byte. The 0xAB
  // fill shows both that a refused call writes nothing and that a successful one writes exactly
  // 1024 bytes.
  uint8_t buf[1100];
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(env.GetSysEnvParam(2691, buf, sizeof buf), -1);
  EXPECT_EQ(env.GetSysEnvParam(2904, buf, sizeof buf), -1);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(env.GetSysEnvParam(2897, buf, 1023), -1);  // destination too small
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(env.GetSysEnvParam(2897, buf, 1024), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1024], 0xAB);
  EXPECT_TRUE(env.GetParam(2904).empty());
}

TEST(SysEnvStore, BatchReadRoundTripThroughSimulator) {
  SimDvrSettings sim(8, "pw");
  sim.FillPattern(3);
  CDvrSysEnv env;
  EXPECT_TRUE(ReadByBatches(sim, env));
  // The five batches cover all 212 ids, so the two stores must match in full, not just in selected
  // parameters.
  EXPECT_EQ(env.StoreSnapshot(), sim.Store());

  // A request with a wrong sum is refused by the simulator, not answered.
  auto q = BuildSysEnvQueries()[0];
  auto bad = dvrsim::SysEnvQueryReply(sim, static_cast<int32_t>(q.byteSum + 1), q.payload.data(),
                                      q.payload.size());
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(Head(bad[0]).result, 0);
}

TEST(SysEnvStore, ChannelRightsFromTheUserTable) {
  SimDvrSettings sim(16, "adminpw");
  sim.SetUser(3, "guest", "g", 1u << 2);
  sim.SetChannelAllowed(5, false);
  CDvrSysEnv env;
  ReadByBatches(sim, env);
  SysEnvChannelRights r = env.GetChannelRights();
  EXPECT_EQ(r.UserName(0), "admin");
  EXPECT_EQ(r.UserName(3), "guest");
  // Rights are a bit mask for each account; 1u << 2 reads back as 4.
  EXPECT_EQ(r.rights[3], 4u);
  EXPECT_EQ(r.UserName(4), "");
  EXPECT_EQ(r.channelAllowed[4], 1);
  EXPECT_EQ(r.channelAllowed[5], 0);
  EXPECT_TRUE(sim.CheckLogin("guest", "g"));
  EXPECT_FALSE(sim.CheckLogin("guest", "x"));
  EXPECT_FALSE(sim.CheckLogin("nobody", ""));
  sim.SetUser(3, "guest", "g", 0, false);
  EXPECT_EQ(sim.FindUser("guest"), -1);
  // A nine-byte name without terminator reads as nine characters, no further.
  auto names = Item(2836, Bytes(288, 'x'));
  // 32 names of 9 bytes fill all 288 bytes, so name 31 takes bytes 279 to 287. Reading on for a
  // terminator would leave the name table.
  env.ApplySysEnvItems(names.data(), names.size());
  EXPECT_EQ(env.GetChannelRights().UserName(31), "xxxxxxxxx");
}

TEST(SysEnvLegacyBlock, RoundTripThroughSimulator) {
  SimDvrSettings sim(4, "pw");
  sim.FillPattern(9);
  auto block = ReceiveBlock(dvrsim::SysEnvBlockReplies(sim, 1000));
  ASSERT_EQ(block.size(), kLegacyBlockSize);
  EXPECT_TRUE(CheckLegacyBlock(block.data(), block.size()));

  CDvrSysEnv env;
  // Parameters the block does not carry keep their contents.
  auto keep = Item(2880, Bytes(10, 0x5A));
  // Set before the block is stored, so a conversion that cleared parameters absent from the block
  // would be noticed.
  env.ApplySysEnvItems(keep.data(), keep.size());
  // Level 48 has the block converted into parameters; at level 52 the call succeeds and keeps the
  // block but leaves the store alone.
  ASSERT_TRUE(env.StoreLegacyBlock(block.data(), block.size(), 48));
  EXPECT_EQ(env.LegacyBlock(), block);
  for (int id : {2692, 2702, 2718, 2752, 2764, 2819, 2821, 2822})
    EXPECT_EQ(env.GetParam(id), sim.Param(id)) << id;
  EXPECT_EQ(env.GetParam(2880), Bytes(10, 0x5A));
  EXPECT_EQ(env.GetParam(2823), Bytes(1, 0));
  // Only the first four accounts come with the block.
  auto names = env.GetParam(2836), simNames = sim.Param(2836);
  // Four names of 9 bytes make 36, and four rights masks of 4 bytes make 16. So name bytes from 36
  // on stay zero, and rights byte 15 is the last one filled.
  EXPECT_TRUE(std::equal(names.begin(), names.begin() + 36, simNames.begin()));
  EXPECT_TRUE(std::all_of(names.begin() + 36, names.end(), [](uint8_t b) { return b == 0; }));
  auto rights = env.GetParam(2838);
  EXPECT_NE(rights[15], 0);
  EXPECT_EQ(rights[16], 0);
  // Field by hand: parameter 2752 sits at block offset 4132.
  EXPECT_EQ(0, std::memcmp(env.GetParam(2752).data(), block.data() + 4132, 16));
}

TEST(SysEnvLegacyBlock, RefusedBlocksChangeNothing) {
  SimDvrSettings sim(4, "pw");
  sim.FillPattern(1);
  auto good = dvrsim::EncodeLegacyBlock(sim);
  CDvrSysEnv env;
  auto badCrc = good;
  // The CRC takes the last two bytes, 5278 and 5279, so this damages the stored value while the
  // next case damages the data it covers.
  badCrc[5278] ^= 1;
  auto badData = good;
  badData[100] ^= 0x80;
  auto longer = good;
  longer.push_back(0);
  struct Row { const char* what; std::vector<uint8_t> b; size_t n; } rows[] = {
      {"crc field", badCrc, badCrc.size()},
      {"data byte", badData, badData.size()},
      {"short", good, 5279},
      {"long", longer, longer.size()},
      {"empty", good, 0},
  };
  // One store serves all rows, so bytes left behind by any refused block would also fail the rows
  // after it. The length is passed apart from the vector, which lets the short and empty rows use
  // a good block.
  for (const Row& r : rows) {
    EXPECT_FALSE(env.StoreLegacyBlock(r.b.data(), r.n, 40)) << r.what;
    EXPECT_EQ(env.StoreSnapshot(), std::vector<uint8_t>(kSysEnvStoreSize, 0)) << r.what;
    EXPECT_TRUE(env.LegacyBlock().empty()) << r.what;
  }
  EXPECT_FALSE(env.StoreLegacyBlock(nullptr, kLegacyBlockSize, 40));

  // Byte 5277 lies outside the CRC.
  auto spare = good;
  spare[5277] ^= 0xFF;
  EXPECT_TRUE(env.StoreLegacyBlock(spare.data(), spare.size(), 40));

  // Level 52: kept but not converted.
  CDvrSysEnv modern;
  EXPECT_TRUE(modern.StoreLegacyBlock(good.data(), good.size(), 52));
  EXPECT_EQ(modern.LegacyBlock(), good);
  EXPECT_EQ(modern.StoreSnapshot(), std::vector<uint8_t>(kSysEnvStoreSize, 0));
}

TEST(SysEnvLegacyBlock, TransferRefusesOtherSizesAndOverruns) {
  using Step = SysEnvBlockTransfer::Step;
  const std::vector<uint8_t> chunk(1000, 1), tail(280, 2), extra(1, 3);
  SysEnvBlockTransfer t;
  // Announced sizes other than 5280 start nothing, so no chunk is taken.
  for (int32_t announced : {5279, 5281, 100000000, 0, -1}) {
    EXPECT_NE(t.OnAck(1, announced), Step::kStarted) << announced;
    EXPECT_FALSE(t.Running()) << announced;
    EXPECT_EQ(t.OnData(0, chunk.data(), chunk.size()), Step::kIgnored) << announced;
  }
  // Overrun: five chunks of 1000, then 281 bytes where 280 remain.
  ASSERT_EQ(t.OnAck(1, 5280), Step::kStarted);
  EXPECT_EQ(t.OnAck(1, 5280), Step::kIgnored);  // one transfer at a time
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.OnData(i, chunk.data(), chunk.size()), Step::kAppended);
  std::vector<uint8_t> over(281, 2);
  // After 5 * 1000 bytes 280 remain, so 281 do not fit. The whole transfer is dropped, not cut to
  // size, and a new acknowledgement is needed to start again.
  EXPECT_EQ(t.OnData(5, over.data(), over.size()), Step::kAbandoned);
  EXPECT_FALSE(t.Running());
  // End packet before the whole block.
  ASSERT_EQ(t.OnAck(1, 5280), Step::kStarted);
  EXPECT_EQ(t.OnData(0, chunk.data(), chunk.size()), Step::kAppended);
  // Index -1 with no data marks the end. With 1000 of 5280 bytes received the transfer is over as
  // well, which is why the next acknowledgement can start a new one.
  EXPECT_EQ(t.OnData(-1, nullptr, 0), Step::kIncomplete);
  // A failed acknowledgement drops a running transfer.
  ASSERT_EQ(t.OnAck(1, 5280), Step::kStarted);
  EXPECT_EQ(t.OnAck(0, 5280), Step::kRefused);
  EXPECT_FALSE(t.Running());
  // Exactly 5280 bytes then the end.
  ASSERT_EQ(t.OnAck(1, 5280), Step::kStarted);
  for (int i = 0; i < 5; ++i) t.OnData(i, chunk.data(), chunk.size());
  // Reaching 5280 bytes is not completion: the step is still kAppended, and one more byte abandons
  // the transfer. Only the end packet yields kComplete, as the run below shows.
  EXPECT_EQ(t.OnData(5, tail.data(), tail.size()), Step::kAppended);
  EXPECT_EQ(t.OnData(6, extra.data(), extra.size()), Step::kAbandoned);
  ASSERT_EQ(t.OnAck(1, 5280), Step::kStarted);
  for (int i = 0; i < 5; ++i) t.OnData(i, chunk.data(), chunk.size());
  t.OnData(5, tail.data(), tail.size());
  EXPECT_EQ(t.OnData(-1, nullptr, 0), Step::kComplete);
  EXPECT_EQ(t.Block().size(), kLegacyBlockSize);
  EXPECT_EQ(t.Block()[5279], 2);
}

TEST(SysEnvSection, Section39ByHand) {
  // Byte 0 goes to 2736, byte 1 to 2737, byte 2 to 2738 and bytes 3 to 11 to 2739. The 0xEE after
  // the text's terminator shows that all nine bytes are copied, not just the string. Bytes 12 to
  // 19 belong to no checked parameter but count in the sum stored at 20.
  uint8_t sec[24] = {7, 8, 9, 'u', 's', 'e', 'r', 0, 0, 0, 0, 0xEE};
  PutLe32(sec + 20, SysEnvByteSum(sec, 20) + 1);
  CDvrSysEnv env;
  // Starts as true so that the false below must have been written by the call.
  bool applied = true;
  // The result is the section's size even when the sum is wrong; only the flag tells whether it
  // was applied.
  EXPECT_EQ(env.ApplySysEnvSection(sec, sizeof sec, 39, &applied), 24);
  EXPECT_FALSE(applied);
  EXPECT_EQ(env.StoreSnapshot(), std::vector<uint8_t>(kSysEnvStoreSize, 0));

  PutLe32(sec + 20, SysEnvByteSum(sec, 20));
  EXPECT_EQ(env.ApplySysEnvSection(sec, sizeof sec, 39, &applied), 24);
  EXPECT_TRUE(applied);
  EXPECT_EQ(env.GetParam(2736), Bytes(1, 7));
  EXPECT_EQ(env.GetParam(2737), Bytes(1, 8));
  EXPECT_EQ(env.GetParam(2738), Bytes(1, 9));
  EXPECT_EQ(env.GetParam(2739), (std::vector<uint8_t>{'u', 's', 'e', 'r', 0, 0, 0, 0, 0xEE}));
}

TEST(SysEnvSection, RoundTripAndRefusals) {
  SimDvrSettings sim(16, "pw");
  sim.FillPattern(5);
  for (int sub = 35; sub <= 41; ++sub) {
    dvrsim::Packet pkt = dvrsim::SysEnvSectionPacket(sim, sub);
    const uint8_t* p;
    uint32_t n;
    CommandHeader h = Head(pkt, &p, &n);
    EXPECT_EQ(h.code, cmd::TA_CMDPKG_SYSENVSECTION);
    EXPECT_EQ(h.sub, sub);
    CDvrSysEnv env;
    bool applied = false;

    // One byte short of the section: refused, not read past.
    std::vector<uint8_t> shortSec(p, p + n - 1);
    // A short section also returns the full size n, one more than was passed in, so the result
    // must not be taken as bytes consumed.
    EXPECT_EQ(env.ApplySysEnvSection(shortSec.data(), shortSec.size(), sub, &applied),
              static_cast<int>(n)) << sub;
    EXPECT_FALSE(applied) << sub;
    EXPECT_EQ(env.StoreSnapshot(), std::vector<uint8_t>(kSysEnvStoreSize, 0)) << sub;

    EXPECT_EQ(env.ApplySysEnvSection(p, n, sub, &applied), static_cast<int>(n));
    EXPECT_TRUE(applied) << sub;
    for (const SysEnvFieldRun& r : SysEnvSectionLayout(sub))
      for (int id = r.firstId; id <= r.lastId; ++id) {
        auto got = env.GetParam(id), want = sim.Param(id);
        // Compares only the bytes the section carries, since a field can be narrower than its
        // parameter.
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + r.bytes, want.begin()))
            << "section " << sub << " id " << id;
      }
  }
  CDvrSysEnv env;
  uint8_t junk[2000] = {};
  // A result of 0 means an unknown section number, even with plenty of data. A known one reports
  // its size, 24 for section 35, even for null input.
  EXPECT_EQ(env.ApplySysEnvSection(junk, sizeof junk, 42), 0);
  EXPECT_EQ(env.ApplySysEnvSection(junk, sizeof junk, 2), 0);
  EXPECT_EQ(env.ApplySysEnvSection(nullptr, 0, 35), 24);
  EXPECT_TRUE(dvrsim::EncodeSysEnvSection(sim, 42).empty());
}

TEST(SysEnvStore, ReadersSeeWholeBatches) {
  // The link thread rewrites the rights table while another thread reads it.
  CDvrSysEnv env;
  auto a = Item(2838, Bytes(128, 0xAA)), b = Item(2838, Bytes(128, 0x55));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const auto& it = (i & 1) ? a : b;
      env.ApplySysEnvItems(it.data(), it.size());
    }
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    auto v = env.GetParam(2838);
    // Both values fill all 128 bytes evenly, and so do the zeros before the first write. Two
    // different bytes in one read therefore mean it overlapped a write.
    if (!std::all_of(v.begin(), v.end(), [&](uint8_t x) { return x == v[0]; })) ++mixed;
  }
  // Must come before the join, since the writer loops until it sees the flag. Joining here also
  // ends its use of env and the two items before they go out of scope.
  stop = true;
  writer.join();
  EXPECT_EQ(mixed, 0);
}
