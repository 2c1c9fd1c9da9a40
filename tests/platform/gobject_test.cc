// The owner types of GLib and GObject pointers: who holds which reference,
// floating references, borrowed pointers, byte hand-over without copies,
// error out-parameters and signal connections.
#include "platform/gobject.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquin::platform {
namespace {

// Reads ref_count straight from the instance, so the tests can check exact counts after each step
// of ownership.
guint refs(gpointer obj) {
  return G_OBJECT(obj)->ref_count;
}

// Watches an object's finalisation.
struct Finalized {
  bool done = false;
  // The weak reference's callback writes through this, so a Finalized must outlive the object it
  // watches. Each test below drops the object before its Finalized goes out of scope.
  explicit Finalized(gpointer obj) {
    g_object_weak_ref(
        G_OBJECT(obj), [](gpointer p, GObject*) { static_cast<Finalized*>(p)->done = true; }, this);
  }
};

// adopt keeps the single reference that g_object_new returns without adding one, so the count is 1
// and reset alone finalises the object.
TEST(GRef, AdoptTakesTheCallersReference) {
  auto owned = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  Finalized f(owned.get());
  EXPECT_EQ(refs(owned.get()), 1u);
  owned.reset();
  EXPECT_TRUE(f.done);
}

TEST(GRef, AdoptSinksAFloatingReference) {
  // GInitiallyUnowned starts floating: adopting it must leave one full
  // reference, released with the owner.
  auto owned = GRef<GInitiallyUnowned>::adopt(
      G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
  Finalized f(owned.get());
  // A count of 1 rather than 2 shows that the floating reference was turned into the owner's
  // reference, not added to.
  EXPECT_FALSE(g_object_is_floating(owned.get()));
  EXPECT_EQ(refs(owned.get()), 1u);
  owned.reset();
  EXPECT_TRUE(f.done);
}

// The count goes 1 (raw), 2 (ref), 3 (copy), then stays 3 after the move, which empties b. Leaving
// the scope drops a and c, giving 1, and the caller's own unref finalises the object.
TEST(GRef, RefAddsToABorrowedPointerAndCopiesShare) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  Finalized f(raw);
  {
    auto a = GRef<GObject>::ref(raw);
    EXPECT_EQ(refs(raw), 2u);
    GRef<GObject> b = a;
    EXPECT_EQ(refs(raw), 3u);
    GRef<GObject> c = std::move(b);
    EXPECT_EQ(refs(raw), 3u);
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(refs(raw), 1u);
  g_object_unref(raw);
  EXPECT_TRUE(f.done);
}

// release returns the pointer with its reference and empties the owner, so the caller must unref,
// as it does below.
TEST(GRef, ReleaseHandsTheReferenceOn) {
  auto owned = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GObject* raw = owned.release();
  EXPECT_FALSE(owned);
  EXPECT_EQ(refs(raw), 1u);
  g_object_unref(raw);
}

// g_variant_new_string returns a floating variant. adopt sinks it, and the copy shares the same
// variant.
TEST(GRef, VariantsSinkTheirFloatingReference) {
  auto v = GRef<GVariant>::adopt(g_variant_new_string("x"));
  EXPECT_FALSE(g_variant_is_floating(v.get()));
  GRef<GVariant> copy = v;
  EXPECT_STREQ(g_variant_get_string(copy.get(), nullptr), "x");
}

// The GBytes points at the vector's own buffer, with no copy. The stream holds its own reference
// to the GBytes, so resetting bytes frees nothing and the read still yields 7.
TEST(TakeBytes, SharesTheContainersBufferUntilTheLastReference) {
  std::vector<std::uint8_t> data(1 << 20, 7);
  const std::uint8_t* at = data.data();
  auto bytes = take_bytes(std::move(data));
  gsize size = 0;
  EXPECT_EQ(g_bytes_get_data(bytes.get(), &size), at);
  EXPECT_EQ(size, std::size_t{1} << 20);
  // A stream over the bytes keeps them alive after the owner goes.
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  bytes.reset();
  std::uint8_t first = 0;
  EXPECT_EQ(g_input_stream_read(stream.get(), &first, 1, nullptr, nullptr), 1);
  EXPECT_EQ(first, 7);
}

TEST(TakeBytes, EmptyContainer) {
  auto bytes = take_bytes(std::string());
  EXPECT_EQ(g_bytes_get_size(bytes.get()), 0u);
}

// Until a call fills it through out(), the holder is false and message returns the fallback. After
// g_file_read fails on a missing path, it holds NOT_FOUND and message returns the error's own
// text.
TEST(GErrorOut, HoldsAndFreesTheError) {
  GErrorOut err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.message("fallback"), "fallback");
  auto stream = GRef<GFileInputStream>::adopt(g_file_read(
      GRef<GFile>::adopt(g_file_new_for_path("/nonexistent/velquin")).get(), nullptr, err.out()));
  EXPECT_FALSE(stream);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_NE(err.message("fallback"), "fallback");
  // out() again frees the held error before the next call fills it.
  EXPECT_EQ(*err.out(), nullptr);
}

TEST(TakeString, CopiesAndFrees) {
  // The GLib string is copied into a std::string and freed; a null pointer gives an empty string.
  EXPECT_EQ(take_string(g_strdup("abc")), "abc");
  EXPECT_EQ(take_string(nullptr), "");
}

TEST(SignalConnection, DisconnectsWhenItGoes) {
  auto obj = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  int calls = 0;
  // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
  // cast.
  auto on_notify = +[](GObject*, GParamSpec*, gpointer p) { ++*static_cast<int*>(p); };
  {
    SignalConnection c = connect_signal(obj.get(), "notify", G_CALLBACK(on_notify), &calls);
    // After the move only one holder owns the connection. The handler fires once inside the scope
    // and never after it, so the count stays at 1.
    SignalConnection moved = std::move(c);
    g_signal_emit_by_name(obj.get(), "notify", nullptr);
    EXPECT_EQ(calls, 1);
  }
  g_signal_emit_by_name(obj.get(), "notify", nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(UserData, HandedOverAndDropped) {
  // The destroy notify of a GLib source releases what was given.
  auto counter = std::make_shared<int>(0);
  std::weak_ptr<int> watch = counter;
  auto held = std::make_unique<std::shared_ptr<int>>(std::move(counter));
  // No main context is iterated, so the idle callback never runs. g_source_remove destroys the
  // source, which calls drop_user_data, and that drops the last shared_ptr, so the weak_ptr
  // expires.
  guint id = g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
      give_user_data(std::move(held)), &drop_user_data<std::shared_ptr<int>>);
  EXPECT_FALSE(watch.expired());
  g_source_remove(id);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace velquin::platform
