// The process-wide duplication of one output. Windows lets a process
// duplicate an output once, so every capturer that shows (part of) an
// output is a user of the one duplication of it: its device, the
// duplication, a standing copy of the image (the mirror) and the pointer
// as the duplication last reported it. Users count by reference; the last
// one to go releases it all.
//
// An output acquires a frame only when a user asks for one and has seen
// everything the mirror holds; a user that is behind (it opened late, or
// another user acquired since its last frame) gets the mirror at once.
// Each user keeps the image regions changed since its own last frame.
//
// Threads: every call may come from any thread. One lock per output
// serialises Join's checks, Next and the pointer calls of all its users;
// calls on different outputs overlap freely. A User itself is driven by
// one thread at a time (its capturer's host thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <d3d11.h>
#include <dxgi1_6.h>
#endif

#include "platform/win32.h"

// What a user is given of the output for one call of Next, valid only
// inside that call.
struct DuplicationView {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  // For users of CPU frames, the mirror: a staging texture of the whole
  // image, and its rows mapped for reading (null when it could not be
  // mapped, or no image has come since).
  ID3D11Texture2D* mirror = nullptr;
  const DXGI_MAPPED_RECT* mapped = nullptr;
  // The acquired image when this call acquired it, else null; and a GPU
  // copy of the image (default usage), kept while a user of GPU frames
  // shares the output with others, else null.
  ID3D11Texture2D* image = nullptr;
  ID3D11Texture2D* texture = nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  LONG imageWidth = 0, imageHeight = 0;
  // The output as it was duplicated: its place on the desktop and rotation.
  RECT desktop{};
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_UNSPECIFIED;
  // Anything (image or pointer) new since this user's last call.
  bool fresh = false;
  // Since this user's last call the image changed: in `regions` (image
  // pixels), or everywhere when `whole` (its first frame, a new
  // duplication, a new mirror, or changes that could not be read or kept).
  bool presented = false;
  bool whole = false;
  const RECT* regions = nullptr;
  int regionCount = 0;
  // The frame information when this call acquired the frame, else null;
  // and that of the frame the copies hold, whoever acquired it.
  const DXGI_OUTDUPL_FRAME_INFO* acquired = nullptr;
  const DXGI_OUTDUPL_FRAME_INFO* info = nullptr;
  // The pointer as the output last reported it.
  const struct DuplicationPointer* pointer = nullptr;
};

// The pointer as the duplication last reported it: the position, and the
// last shape received, whose id changes with every receipt (a failed one
// too, with valid false).
struct DuplicationPointer {
  DXGI_OUTDUPL_POINTER_POSITION position{};
  uint32_t shapeId = 0;
  bool valid = false;
  DXGI_OUTDUPL_POINTER_SHAPE_INFO info{};
  const uint8_t* bytes = nullptr;
  // Bytes received, of them those in `bytes`, and the size a drawing copy
  // must have.
  uint32_t size = 0;
  uint32_t available = 0;
  uint32_t drawSize = 0;
};

// One user's place in a shared duplication: what changed since its last
// frame. Driven by one thread at a time.
class DuplicationUser {
 public:
  DuplicationUser() = default;
  DuplicationUser(const DuplicationUser&) = delete;
  DuplicationUser& operator=(const DuplicationUser&) = delete;

 private:
  friend class SharedDuplication;
  std::vector<RECT> pending;
  bool whole = true;
  bool presented = true;
  uint64_t seen = 0;
  // What its frames read: the staging mirror (CPU frames) of an image of
  // half floats or of BGRA, the image on the GPU (GPU frames).
  bool cpuWithHalves = true;
  bool cpuWithBgra = true;
  bool gpu = false;
  bool Cpu(DXGI_FORMAT format) const {
    return format == DXGI_FORMAT_R16G16B16A16_FLOAT ? cpuWithHalves : cpuWithBgra;
  }
};

class SharedDuplication {
 public:
  using View = DuplicationView;
  using Pointer = DuplicationPointer;
  using User = DuplicationUser;
  // What a user asks of one call of Next: that a frame it acquires be
  // taken whole (it is unsure of what it holds), and which copies it reads.
  struct Needs {
    bool whole = false;
    bool cpuWithHalves = true;
    bool cpuWithBgra = true;
    bool gpu = false;
  };

  SharedDuplication(const SharedDuplication&) = delete;
  SharedDuplication& operator=(const SharedDuplication&) = delete;
  ~SharedDuplication();

  // The duplication of the output whose device name is exactly `name`:
  // the one the process has, made anew when it was lost or the output's
  // mode or rotation changed since, or a new one, on the default adapter or
  // the adapter that owns the output. Null, with the reason in hr, when
  // none can be had; rotation is the matched output's DXGI_MODE_ROTATION,
  // -1 when none matched. A duplication refused on the default adapter
  // gives, beside the failure, what was made up to it (the half-open
  // state, which no other user sees).
  static std::shared_ptr<SharedDuplication> Join(const std::wstring& name, HRESULT& hr,
                                                 int& rotation);

  // A user's first call has the whole mirror. False when the user cannot
  // be kept (no memory).
  bool Attach(User& user);
  void Detach(User& user);
  // The user's next call has the whole mirror at once, as its first does,
  // whether or not the output presents meanwhile.
  void Rewind(User& user);

  // One frame for `user`: acquires (waiting at most timeoutMs) when the
  // user has seen everything, then calls use(const View&) under the lock.
  // S_OK when something new came; DXGI_ERROR_WAIT_TIMEOUT when nothing did
  // (use is called all the same, so that a user may redraw its pointer);
  // any other result is a failure and use is not called. *lost tells
  // whether the failure ended the duplication (the next call or Join makes
  // a new one for every user).
  // A user that is unsure of what it holds asks for `whole`: a frame this
  // call acquires is then copied whole into the copies, and every user
  // gets it whole.
  template <class Use>
  HRESULT Next(User& user, UINT timeoutMs, const Needs& needs, bool* lost, Use&& use) {
    std::lock_guard<std::mutex> lock(m_mutex);
    View view;
    HRESULT hr = Begin(user, timeoutMs, needs, view, *lost);
    if (SUCCEEDED(hr) || hr == DXGI_ERROR_WAIT_TIMEOUT) use(static_cast<const View&>(view));
    End(user, hr);
    return hr;
  }

  // The pointer as last reported; used inside Next's use, or under Lock.
  const Pointer& LastPointer() const { return m_pointer; }
  // Takes the pointer from a frame's information while the frame is held:
  // E_FAIL when no new shape came, else what receiving it gave.
  HRESULT ReceivePointer(const DXGI_OUTDUPL_FRAME_INFO& info);
  // For calls outside Next that read the output's state.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_mutex); }

  const std::wstring& Name() const { return m_name; }
  // The output's DXGI_MODE_ROTATION as duplicated.
  int Rotation();
  // The output's DesktopCoordinates, read at duplication and by Refresh.
  RECT Desktop();
  // Reads the output's place on the desktop again (a neighbour's mode
  // change moves it without ending the duplication).
  void Refresh();
  // Null where the output has no such interface.
  IDXGIOutput6* Output6() const { return m_output6; }
  // The receive buffer of the pointer shape.
  uint32_t ShapeBufferSize() const { return m_shapeBufferSize; }
  const uint8_t* ShapeBuffer() const { return m_shapeBuffer; }
  // Bytes copied into the mirrors so far.
  uint64_t BytesCopied() const { return m_bytesCopied; }

 private:
  explicit SharedDuplication(std::wstring name);

  bool CreateDevice(IDXGIAdapter* adapter);
  HRESULT OpenOutput();
  HRESULT OpenOnOwningAdapter();
  HRESULT Open();
  HRESULT Duplicate();
  // A new duplication for every user; the lock is held.
  HRESULT Reduplicate();
  // Whether the output's mode or rotation differs from the duplicated one.
  bool ModeChanged();
  void ReleaseInterfaces();
  HRESULT Begin(User& user, UINT timeoutMs, const Needs& needs, View& view, bool& lost);
  void End(User& user, HRESULT hr);
  // The acquired frame into the mirror and every user's regions.
  HRESULT TakeFrame(const DXGI_OUTDUPL_FRAME_INFO& info, IDXGIResource* resource);
  bool PrepareCopies(const D3D11_TEXTURE2D_DESC& image);
  // Move destinations and dirty rectangles of the held frame into
  // m_changed; false when they cannot be read.
  bool ReadMetadata(UINT total);
  void CopyInto(ID3D11Texture2D* target, ID3D11Texture2D* image, const RECT& r, bool all);
  void AllUsersWhole();

  const std::wstring m_name;
  std::mutex m_mutex;
  ID3D11Device* m_device = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  IDXGIDevice* m_dxgiDevice = nullptr;
  IDXGIAdapter* m_adapter = nullptr;
  IDXGIOutput* m_output = nullptr;
  IDXGIOutput1* m_output1 = nullptr;
  IDXGIOutput5* m_output5 = nullptr;
  IDXGIOutput6* m_output6 = nullptr;
  IDXGIOutputDuplication* m_duplication = nullptr;
  ID3D11Texture2D* m_mirror = nullptr;
  ID3D11Texture2D* m_texture = nullptr;
  // The held frame's image, while a call holds it.
  ID3D11Texture2D* m_heldImage = nullptr;
  D3D11_TEXTURE2D_DESC m_imageDesc{};
  bool m_haveImage = false;
  DXGI_OUTPUT_DESC m_desc{};
  bool m_lost = false;
  bool m_matched = false;
  // A copy does not hold the image: the next frame is copied whole into it.
  bool m_mirrorStale = true;
  bool m_textureStale = true;
  // What the next frame reports cannot be trusted: every user takes it whole.
  bool m_unknown = true;
  bool m_held = false;
  // A frame step failed with the frame held: it stays held, so that the
  // next acquisition makes a new duplication.
  bool m_keepHeld = false;
  bool m_mapped = false;
  DXGI_MAPPED_RECT m_mappedRect{};
  DXGI_OUTDUPL_FRAME_INFO m_info{};
  // Counts what came (images and pointer updates); a user is behind while
  // its `seen` is lower.
  uint64_t m_serial = 0;
  std::vector<User*> m_users;
  // The held frame's changed rectangles, image pixels.
  std::vector<RECT> m_changed;
  std::vector<uint32_t> m_metadata;
  Pointer m_pointer;
  uint8_t* m_shapeBuffer = nullptr;
  uint32_t m_shapeBufferSize = 0;
  uint64_t m_bytesCopied = 0;
};
