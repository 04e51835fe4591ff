// GPU frames of the DXGI capturer: the texture against the CPU frame of
// the same script, what reaches the texture (copies and their boxes,
// updates, maps), the pointer's round trip, and the frames' life across
// time-outs, lost access and reopens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DXGITestSupport.h"

namespace {

using namespace dxgi_test;
using simwin::dxgi::Frame;
using simwin::dxgi::Outcome;

// What the host does before one call, and what the duplication does in it
// (two outcomes where the capturer acquires twice in the call).
struct ScriptStep {
  std::vector<Outcome> outcomes;
  int cursor = -1;  // 0 or 1: SetCursorVisible before the call
};

std::function<uint32_t(LONG, LONG)> Pattern(int n) {
  return [n](LONG x, LONG y) {
    return 0xFF000000u | (static_cast<uint32_t>(x * 7 + y * 13 + n * 0x30405) & 0xFFFFFFu);
  };
}

Frame Image(int n, std::optional<std::vector<RECT>> dirty = {}) {
  Frame f;
  f.pixels = Pattern(n);
  f.dirtyRects = std::move(dirty);
  return f;
}

Frame WithPointer(Frame f, LONG x, LONG y, std::optional<simwin::dxgi::PointerShape> shape = {},
                  bool visible = true) {
  f.lastMouseUpdateTime = 1;
  f.pointerPosition = {x, y};
  f.pointerVisible = visible;
  f.shape = std::move(shape);
  return f;
}

// Half transparent, so that a wrong box under it shows.
simwin::dxgi::PointerShape Arrow() {
  return simwin::dxgi::ColorShape(6, 5, [](UINT c, UINT r) {
    return (c % 2 ? 0x80u : 0xFFu) << 24 | (0x20 + c * 30) << 16 | (0x10 + r * 40) << 8 | 0x55;
  });
}

simwin::dxgi::PointerShape Beam() {
  return simwin::dxgi::MaskedColorShape(3, 7, [](UINT c, UINT r) {
    return (c == 1 ? 0xFFu : 0u) << 24 | (r * 30) << 8 | 0x9C;
  });
}

// Whole frames, changed regions, moves, the pointer moving, hidden,
// changing shape and half off the frame, time-outs, a pointer-only
// update, metadata that cannot be read and a re-duplication.
std::vector<ScriptStep> Script() {
  std::vector<ScriptStep> s;
  auto one = [&](Outcome o, int cursor = -1) { s.push_back(ScriptStep{{std::move(o)}, cursor}); };
  one({S_OK, WithPointer(Image(0), 4, 3, Arrow())});
  one({S_OK, WithPointer(Image(1, std::vector<RECT>{{0, 0, 10, 8}, {20, 10, 35, 22}}), 15, 9)});
  one({DXGI_ERROR_WAIT_TIMEOUT, {}});
  Frame pointerOnly = WithPointer(Image(1), 46, 27);
  pointerOnly.presented = false;
  one({S_OK, pointerOnly});
  one({DXGI_ERROR_WAIT_TIMEOUT, {}}, 0);
  Frame moved = WithPointer(Image(2, std::vector<RECT>{{2, 1, 12, 6}}), 1, 1, Beam());
  moved.moveRects.push_back(DXGI_OUTDUPL_MOVE_RECT{{0, 0}, {14, 12, 24, 20}});
  one({S_OK, moved}, 1);
  // Over the pointer's box, which must come back clean first.
  one({S_OK, Image(3, std::vector<RECT>{{0, 0, 3, 3}})});
  Frame lost = Image(4, std::vector<RECT>{{5, 5, 6, 6}});
  lost.announcedMetadataSize = 4;
  one({S_OK, lost});
  s.push_back(ScriptStep{{{DXGI_ERROR_INVALID_CALL, {}}, {S_OK, Image(5, std::vector<RECT>{})}}});
  one({S_OK, WithPointer(Image(6, std::vector<RECT>{{8, 2, 9, 3}}), 30, 20, {}, false)});
  return s;
}

// A frame as the host saw it after one call.
struct Seen {
  bool ok = false;
  ID3D11Texture2D* texture = nullptr;
  D3D11_TEXTURE2D_DESC desc{};
  std::vector<uint8_t> pixels;
  std::vector<RECT> changed;
  ZTPointer pointer{};
};

bool Before(const RECT& a, const RECT& b) {
  return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
}

// The GPU frame's texture as it is now; empty when none is held.
std::vector<uint8_t> TexturePixels(ZTWinScreenCapture& c) {
  ZTGpuFrame gpu{};
  if (!c.GetGpuFrame(gpu)) return {};
  return simwin::dxgi::TextureBytes(gpu.texture);
}

class DXGIGpuFrameTest : public DXGITest {
 protected:
  // The script through the capturer, opened on rect: what each call gave.
  // A capturer of its own, whose shape ids start from the same count.
  std::vector<Seen> Run(RECT rect, bool gpu, ZTPixelFormat format) {
    capturer = std::make_unique<ZTDXGIScreenCapture>();
    capturer->SetMonitorName(kDisplay1);
    capturer->SetGpuFrames(gpu);
    capturer->SetPixelFormat(format);
    capturer->SetCursorVisible(true);
    EXPECT_TRUE(Open(rect));
    std::vector<Seen> seen;
    BMP frame{};
    for (const ScriptStep& step : Script()) {
      for (const Outcome& o : step.outcomes) simwin::dxgi::Queue(o);
      if (step.cursor >= 0) capturer->SetCursorVisible(step.cursor == 1);
      Seen s;
      s.ok = capturer->CaptureImage(frame);
      if (gpu) {
        ZTGpuFrame held{};
        if (capturer->GetGpuFrame(held)) {
          s.texture = held.texture;
          held.texture->GetDesc(&s.desc);
        }
        s.pixels = TexturePixels(*capturer);
        EXPECT_EQ(frame.data, nullptr);
        EXPECT_EQ(frame.size, 0u);
      } else if (frame.data) {
        s.pixels.assign(frame.data, frame.data + frame.size);
      }
      s.changed.resize(static_cast<size_t>(capturer->GetChangedRects(nullptr, 0)));
      capturer->GetChangedRects(s.changed.data(), static_cast<int>(s.changed.size()));
      std::sort(s.changed.begin(), s.changed.end(), Before);
      s.pointer = capturer->GetPointerLayer();
      seen.push_back(std::move(s));
    }
    capturer->DestroyCapturer();
    return seen;
  }
};

struct FrameCase {
  const char* name;
  DWORD width, height, orientation;
  RECT rect;
  ZTPixelFormat format;
  bool halfFloatDesktop;
  bool copiesOnly;  // no conversion: the texture sees no CPU pixels
};

// Each texture is the CPU frame of the same script, byte for byte, with
// the same changed regions and pointer layer; where no conversion is
// needed, no texture is ever mapped but the pointer's box, and nothing is
// uploaded into the frame but the pointer's box.
TEST_F(DXGIGpuFrameTest, EveryTextureIsTheCpuFrameOfTheSameScript) {
  const FrameCase cases[] = {
      {"whole output", 50, 30, DMDO_DEFAULT, Rect(0, 0, 50, 30), ZTPixelFormat::BGRA8, false, true},
      {"sub-rectangle", 50, 30, DMDO_DEFAULT, Rect(7, 4, 41, 27), ZTPixelFormat::BGRA8, false,
       true},
      {"turned output", 30, 50, DMDO_90, Rect(0, 0, 30, 50), ZTPixelFormat::BGRA8, false, true},
      {"half floats as they are", 50, 30, DMDO_DEFAULT, Rect(3, 2, 47, 29),
       ZTPixelFormat::RGBA16F, true, true},
      {"half floats tone-mapped", 50, 30, DMDO_DEFAULT, Rect(0, 0, 50, 30), ZTPixelFormat::BGRA8,
       true, false},
      {"8 bits made half floats", 50, 30, DMDO_DEFAULT, Rect(0, 0, 50, 30),
       ZTPixelFormat::RGBA16F, false, false},
  };
  simwin::dxgi::SetOutputVersion(6);
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, c.width, c.height, c.orientation)});
    simwin::Monitors()[0].halfFloatDesktop = c.halfFloatDesktop;
    simwin::Monitors()[0].hdr = c.halfFloatDesktop;
    const std::vector<Seen> cpu = Run(c.rect, false, c.format);
    simwin::dxgi::Calls calls = simwin::dxgi::History();
    const size_t textures = calls.createTexture.size(), updates = calls.updates.size();
    const int maps = calls.map;
    const std::vector<Seen> gpu = Run(c.rect, true, c.format);
    calls = simwin::dxgi::History();
    calls.createTexture.erase(calls.createTexture.begin(), calls.createTexture.begin() + textures);
    calls.updates.erase(calls.updates.begin(), calls.updates.begin() + updates);
    calls.map -= maps;
    ASSERT_EQ(cpu.size(), gpu.size());
    for (size_t i = 0; i < cpu.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      EXPECT_EQ(gpu[i].ok, cpu[i].ok);
      if (!cpu[i].ok) continue;
      ASSERT_FALSE(gpu[i].pixels.empty());
      EXPECT_TRUE(gpu[i].pixels == cpu[i].pixels) << "the texture differs from the CPU frame";
      EXPECT_EQ(gpu[i].changed.size(), cpu[i].changed.size());
      for (size_t r = 0; r < std::min(gpu[i].changed.size(), cpu[i].changed.size()); ++r)
        EXPECT_EQ(gpu[i].changed[r], cpu[i].changed[r]);
      EXPECT_EQ(gpu[i].pointer.visible, cpu[i].pointer.visible);
      EXPECT_EQ(gpu[i].pointer.left, cpu[i].pointer.left);
      EXPECT_EQ(gpu[i].pointer.top, cpu[i].pointer.top);
      EXPECT_EQ(gpu[i].pointer.shapeId, cpu[i].pointer.shapeId);
    }
    // The frame's texture: of default usage, a shader resource, one for
    // the whole script (a re-duplication keeps it).
    ASSERT_NE(gpu[0].texture, nullptr);
    for (const Seen& s : gpu) {
      if (!s.ok) continue;
      EXPECT_EQ(s.texture, gpu[0].texture);
    }
    const D3D11_TEXTURE2D_DESC& d = gpu[0].desc;
    EXPECT_EQ(d.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(d.BindFlags & D3D11_BIND_SHADER_RESOURCE,
              static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE));
    EXPECT_EQ(d.CPUAccessFlags, 0u);
    EXPECT_EQ(d.Format, c.format == ZTPixelFormat::RGBA16F ? DXGI_FORMAT_R16G16B16A16_FLOAT
                                                           : DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_TRUE(calls.multithreadProtected);
    if (!c.copiesOnly) continue;
    // Only the pointer's box, at most its 7 x 7 pixels, is ever mapped or
    // uploaded.
    int staging = 0;
    for (const auto& d : calls.createTexture) {
      if (d.Usage != D3D11_USAGE_STAGING) continue;
      ++staging;
      EXPECT_LE(d.Width * d.Height, 49u);
    }
    EXPECT_EQ(staging, 2) << "the pointer's box, grown once for the taller shape";
    for (const auto& u : calls.updates)
      EXPECT_LE((u.box.right - u.box.left) * (u.box.bottom - u.box.top), 49u);
    EXPECT_GT(calls.map, 0);
  }
}

// A sub-rectangle: after the whole copy, only the dirty rectangles, clipped
// to the capture rectangle and moved to its origin, go into the texture;
// a time-out copies nothing. Nothing is mapped and nothing made to map.
TEST_F(DXGIGpuFrameTest, OnlyTheChangedRegionsAreCopiedIntoTheTexture) {
  capturer->SetGpuFrames(true);
  ASSERT_TRUE(Open(Rect(7, 4, 41, 27)));
  BMP frame{};
  simwin::dxgi::QueueFrame(Image(0));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ZTGpuFrame gpu{};
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));
  EXPECT_EQ(gpu.width, 34);
  EXPECT_EQ(gpu.height, 23);
  EXPECT_EQ(gpu.format, ZTPixelFormat::BGRA8);
  EXPECT_NE(gpu.device, nullptr);
  struct Copy {
    UINT x, y;
    D3D11_BOX box;
  };
  auto copiesIntoTexture = [&] {
    std::vector<Copy> out;
    for (const auto& c : simwin::dxgi::History().regionCopies)
      if (c.destination == gpu.texture) out.push_back(Copy{c.x, c.y, c.box});
    return out;
  };
  auto same = [](const Copy& a, const Copy& b) {
    return a.x == b.x && a.y == b.y && a.box.left == b.box.left && a.box.top == b.box.top &&
           a.box.right == b.box.right && a.box.bottom == b.box.bottom;
  };
  std::vector<Copy> want{{0, 0, {7, 4, 0, 41, 27, 1}}};
  auto got = copiesIntoTexture();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(same(got[0], want[0]));

  simwin::dxgi::QueueFrame(Image(1, std::vector<RECT>{{0, 0, 10, 8}, {20, 10, 35, 22}, {45, 0, 50, 3}}));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  want.push_back({0, 0, {7, 4, 0, 10, 8, 1}});
  want.push_back({13, 6, {20, 10, 0, 35, 22, 1}});
  got = copiesIntoTexture();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same(got[i], want[i])) << i;
  EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 2);

  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(copiesIntoTexture().size(), want.size());
  EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 0);
  ZTGpuFrame again{};
  ASSERT_TRUE(capturer->GetGpuFrame(again));
  EXPECT_EQ(again.texture, gpu.texture) << "kept between frames";

  const auto calls = simwin::dxgi::History();
  EXPECT_EQ(calls.map, 0);
  EXPECT_TRUE(calls.updates.empty());
  ASSERT_EQ(calls.createTexture.size(), 1u);
  EXPECT_EQ(calls.createTexture[0].Usage, D3D11_USAGE_DEFAULT);
  EXPECT_EQ(calls.copyResource, 0);
}

// The pointer costs its own box: read once through the small staging
// texture (one map), written in, and written back clean when it moves,
// whatever the frame; a frame that neither moves it nor meets it leaves it.
TEST_F(DXGIGpuFrameTest, ThePointerGoesInByItsOwnBoxAndComesOutAgain) {
  capturer->SetGpuFrames(true);
  ASSERT_TRUE(Open());
  BMP frame{};
  simwin::dxgi::QueueFrame(WithPointer(Image(0), 10, 10, SolidShape(4, 3, 0xFF00FF00u)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ZTGpuFrame gpu{};
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));
  auto pixel = [&](LONG x, LONG y) {
    const std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(gpu.texture);
    uint32_t v;
    std::memcpy(&v, &bytes[(static_cast<size_t>(y) * kWidth + x) * 4], 4);
    return v;
  };
  EXPECT_EQ(pixel(10, 10), 0xFF00FF00u);
  EXPECT_EQ(pixel(13, 12), 0xFF00FF00u);
  EXPECT_EQ(pixel(14, 12), Pattern(0)(14, 12));
  auto calls = simwin::dxgi::History();
  ASSERT_EQ(calls.mapped.size(), 1u);
  EXPECT_NE(calls.mapped[0], gpu.texture);
  ASSERT_EQ(calls.updates.size(), 1u);
  EXPECT_EQ(calls.updates[0].destination, gpu.texture);
  EXPECT_EQ(calls.updates[0].box.left, 10u);
  EXPECT_EQ(calls.updates[0].box.bottom, 13u);

  Frame still = Image(1, std::vector<RECT>{{30, 20, 40, 25}});
  simwin::dxgi::QueueFrame(still);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(simwin::dxgi::History().updates.size(), 1u) << "untouched, the pointer stays";
  EXPECT_EQ(pixel(10, 10), 0xFF00FF00u);

  Frame moved = WithPointer(Image(1), 20, 5);
  moved.presented = false;
  simwin::dxgi::QueueFrame(moved);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(pixel(10, 10), Pattern(0)(10, 10)) << "erased where it was";
  EXPECT_EQ(pixel(20, 5), 0xFF00FF00u);
  calls = simwin::dxgi::History();
  EXPECT_EQ(calls.updates.size(), 3u) << "the old box back, the new one in";
  EXPECT_EQ(calls.mapped.size(), 2u);
  std::vector<RECT> changed(2);
  ASSERT_EQ(capturer->GetChangedRects(changed.data(), 2), 2);
  std::sort(changed.begin(), changed.end(), Before);
  EXPECT_EQ(changed[0], Rect(10, 10, 14, 13));
  EXPECT_EQ(changed[1], Rect(20, 5, 24, 8));

  // Hidden by the host: out on the next call, a time-out too; the layer
  // still says where it is.
  capturer->SetCursorVisible(false);
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(pixel(20, 5), Pattern(0)(20, 5));
  const ZTPointer layer = capturer->GetPointerLayer();
  EXPECT_TRUE(layer.visible);
  EXPECT_EQ(layer.left, 20);
  EXPECT_EQ(layer.top, 5);
  ASSERT_NE(layer.image, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(layer.image)[0], 0xFF00FF00u);
  EXPECT_EQ(simwin::dxgi::History().mapped.size(), 2u);
}

// No frame held: after the open, after lost access and after a texture
// that could not be made; a reopen starts from a whole copy. Turning GPU
// frames off gives CPU frames again, the first a whole one.
TEST_F(DXGIGpuFrameTest, FramesAreHeldOnlyWhileTheTextureHoldsOne) {
  capturer->SetGpuFrames(true);
  ASSERT_TRUE(Open());
  BMP frame = SentinelFrame();
  ZTGpuFrame gpu{};
  simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
  EXPECT_FALSE(capturer->CaptureImage(frame)) << "no frame came since the open";
  EXPECT_TRUE(Untouched(frame));
  EXPECT_FALSE(capturer->GetGpuFrame(gpu));

  {
    simwin::dxgi::ScopedFailure refused(simwin::dxgi::Step::CreateTexture2D);
    EXPECT_FALSE(capturer->CaptureImage(frame));
    EXPECT_FALSE(capturer->GetGpuFrame(gpu));
  }
  simwin::dxgi::QueueFrame(Image(0));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  EXPECT_EQ(frame.data, nullptr);
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));

  simwin::dxgi::QueueResult(DXGI_ERROR_ACCESS_LOST);
  EXPECT_FALSE(capturer->CaptureImage(frame));
  EXPECT_FALSE(capturer->GetGpuFrame(gpu));
  EXPECT_EQ(simwin::dxgi::LiveDuplications(), 0);
  const size_t copies = simwin::dxgi::History().regionCopies.size();
  simwin::dxgi::QueueFrame(Image(1, std::vector<RECT>{{0, 0, 1, 1}}));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));
  const auto calls = simwin::dxgi::History();
  ASSERT_EQ(calls.regionCopies.size(), copies + 1);
  EXPECT_EQ(calls.regionCopies.back().box.right, static_cast<UINT>(kWidth)) << "whole after a reopen";
  EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 1);
  EXPECT_EQ(simwin::dxgi::TextureBytes(gpu.texture).size(), static_cast<size_t>(kWidth * kHeight * 4));

  capturer->SetGpuFrames(false);
  EXPECT_TRUE(capturer->GetGpuFrame(gpu)) << "until the next frame";
  simwin::dxgi::QueueFrame(Image(2, std::vector<RECT>{{0, 0, 1, 1}}));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_NE(frame.data, nullptr) << "a CPU frame, whole";
  EXPECT_EQ(capturer->GetChangedRects(nullptr, 0), 1);
  EXPECT_FALSE(capturer->GetGpuFrame(gpu));
}

// What the pointer's box or the device's protection cannot have costs the
// frame nothing: it comes without the pointer, and the next call draws it.
TEST_F(DXGIGpuFrameTest, APointerBoxThatCannotBeHadIsDrawnOnTheNextCall) {
  struct Case {
    const char* name;
    simwin::dxgi::Step step;
    bool pointerFirst;
  } cases[] = {{"no staging texture for the box", simwin::dxgi::Step::CreateTexture2D, false},
               {"the box not mapped", simwin::dxgi::Step::Map, false},
               {"the box's surface not had", simwin::dxgi::Step::QuerySurface, false},
               {"no multithread interface", simwin::dxgi::Step::QueryMultithread, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capturer = std::make_unique<ZTDXGIScreenCapture>();
    capturer->SetMonitorName(kDisplay1);
    capturer->SetGpuFrames(true);
    ASSERT_TRUE(Open());
    BMP frame{};
    // The frame's own texture first; the pointer's box comes with the next.
    if (c.step != simwin::dxgi::Step::QueryMultithread) {
      simwin::dxgi::QueueFrame(Image(0));
      ASSERT_TRUE(capturer->CaptureImage(frame));
    }
    simwin::dxgi::FailNext(c.step);
    Frame moved = WithPointer(Image(0), 10, 10, SolidShape(4, 3, 0xFF00FF00u));
    moved.presented = false;
    simwin::dxgi::QueueFrame(moved);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    ZTGpuFrame gpu{};
    ASSERT_TRUE(capturer->GetGpuFrame(gpu));
    auto pointerShown = [&] {
      const std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(gpu.texture);
      uint32_t v;
      std::memcpy(&v, &bytes[(static_cast<size_t>(10) * kWidth + 10) * 4], 4);
      return v == 0xFF00FF00u;
    };
    EXPECT_EQ(pointerShown(), c.pointerFirst);
    simwin::dxgi::QueueResult(DXGI_ERROR_WAIT_TIMEOUT);
    ASSERT_TRUE(capturer->CaptureImage(frame));
    EXPECT_TRUE(pointerShown());
    capturer->DestroyCapturer();
  }
}

// A rectangle for which CPU frames take the system cursor's route: a GPU
// frame draws the duplication's own shape.
TEST_F(DXGIGpuFrameTest, GpuFramesDrawTheDuplicationsShapeOnEveryRectangle) {
  capturer->SetGpuFrames(true);
  ASSERT_TRUE(Open(Rect(0, 0, 20, 30)));  // right below bottom
  BMP frame{};
  simwin::dxgi::QueueFrame(WithPointer(Image(0), 5, 6, SolidShape(2, 2, 0xFF0000FFu)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ZTGpuFrame gpu{};
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));
  const std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(gpu.texture);
  uint32_t v;
  std::memcpy(&v, &bytes[(static_cast<size_t>(7) * 20 + 6) * 4], 4);
  EXPECT_EQ(v, 0xFF0000FFu);
}

// A rectangle that reaches past its output: there the texture is opaque
// black, as the CPU frame is.
TEST_F(DXGIGpuFrameTest, WhatLiesBeyondTheOutputIsOpaqueBlack) {
  simwin::SetMonitors({MonitorOf(kDisplay1, 0, 0, kWidth, kHeight),
                       MonitorOf(kDisplay2, kWidth, 0, kWidth, kHeight)});
  capturer->SetGpuFrames(true);
  ASSERT_TRUE(Open(Rect(40, 10, 60, 20)));
  BMP frame{};
  simwin::dxgi::QueueFrame(Image(0));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ZTGpuFrame gpu{};
  ASSERT_TRUE(capturer->GetGpuFrame(gpu));
  const std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(gpu.texture);
  ASSERT_EQ(bytes.size(), 20u * 10u * 4u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      uint32_t v;
      std::memcpy(&v, &bytes[(static_cast<size_t>(y) * 20 + x) * 4], 4);
      ASSERT_EQ(v, x < 10 ? Pattern(0)(40 + x, 10 + y) : 0xFF000000u) << x << ", " << y;
    }
}

// Two capturers of one output, each its own GPU frame: one duplication
// feeds both, each texture shows its own rectangle with its own changes
// since its own last frame, and the pointer in each.
TEST_F(DXGIGpuFrameTest, CapturersOfOneOutputEachHaveTheirOwnTexture) {
  ZTDXGIScreenCapture other;
  other.SetMonitorName(kDisplay1);
  capturer->SetGpuFrames(true);
  other.SetGpuFrames(true);
  const RECT whole = Rect(0, 0, kWidth, kHeight), part = Rect(7, 4, 41, 27);
  ASSERT_TRUE(Open(whole));
  ASSERT_TRUE(other.CreateCapturer(GetDesktopWindow(), part));
  auto shows = [](ZTWinScreenCapture& c, RECT rect, const std::function<uint32_t(LONG, LONG)>& want) {
    ZTGpuFrame gpu{};
    if (!c.GetGpuFrame(gpu)) return ::testing::AssertionFailure() << "no GPU frame";
    const std::vector<uint8_t> bytes = simwin::dxgi::TextureBytes(gpu.texture);
    const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (bytes.size() != static_cast<size_t>(w) * h * 4)
      return ::testing::AssertionFailure() << "texture of " << bytes.size() << " bytes";
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, &bytes[(static_cast<size_t>(y) * w + x) * 4], 4);
        if (v != want(rect.left + x, rect.top + y))
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ")";
      }
    return ::testing::AssertionSuccess();
  };
  BMP frame{};
  simwin::dxgi::QueueFrame(WithPointer(Image(0), 20, 10, SolidShape(2, 2, 0xFF00FF00u)));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_TRUE(other.CaptureImage(frame));
  auto withPointer = [](int n, POINT at) {
    return [n, at](LONG x, LONG y) {
      return x >= at.x && x < at.x + 2 && y >= at.y && y < at.y + 2 ? 0xFF00FF00u : Pattern(n)(x, y);
    };
  };
  EXPECT_TRUE(shows(*capturer, whole, withPointer(0, {20, 10})));
  EXPECT_TRUE(shows(other, part, withPointer(0, {20, 10})));
  ZTGpuFrame a{}, b{};
  ASSERT_TRUE(capturer->GetGpuFrame(a));
  ASSERT_TRUE(other.GetGpuFrame(b));
  EXPECT_NE(a.texture, b.texture);
  EXPECT_EQ(a.device, b.device) << "one duplication, one device";

  simwin::dxgi::QueueFrame(Image(1, std::vector<RECT>{{0, 0, 10, 8}}));
  ASSERT_TRUE(capturer->CaptureImage(frame));
  ASSERT_TRUE(other.CaptureImage(frame));
  auto changed = [](LONG x, LONG y) {
    if (x >= 20 && x < 22 && y >= 10 && y < 12) return 0xFF00FF00u;
    return x < 10 && y < 8 ? Pattern(1)(x, y) : Pattern(0)(x, y);
  };
  EXPECT_TRUE(shows(*capturer, whole, changed));
  EXPECT_TRUE(shows(other, part, changed));
  RECT r{};
  ASSERT_EQ(other.GetChangedRects(&r, 1), 1);
  EXPECT_EQ(r, Rect(0, 0, 3, 4)) << "its own rectangle's part of the change";
  other.DestroyCapturer();
}

}  // namespace
