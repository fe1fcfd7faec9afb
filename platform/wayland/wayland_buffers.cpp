// SPDX-License-Identifier: MIT
// A form's pixels: wl_shm buffers at the surface's scale, drawn once per frame callback.
#include "platform/wayland/wayland_display.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace wayland {
namespace {

// The data pointer is the NativeWindow that Draw registered, so the window must stay at that
// address while a callback is pending.
const wl_callback_listener kFrameListener = {
    [](void* data, wl_callback*, std::uint32_t) {
      TheDisplay().Guarded([&] { TheDisplay().OnFrame(*static_cast<NativeWindow*>(data)); });
    },
};

// A release only clears the flag; the Buffer itself is freed by a later Draw. The data pointer
// stays valid when Draw moves the unique_ptr into the window's list, because the Buffer does not
// move.
const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; },
};

// Writes the pixels into the buffer's file a block of rows at a time instead of mapping it: the
// compositor maps the file anyway, and the program never holds the whole picture in its memory.
void WritePixels(int fd, const layer::Window& window, bool content, int width, int height) {
  constexpr std::size_t kBlockBytes = 16 * 1024;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // At 800 pixels wide a row takes 3200 bytes, so a block holds 5 rows. Above 4096 pixels the
  // division gives 0, and the block grows to hold one whole row.
  const int rowsPerBlock = static_cast<int>(std::max<std::size_t>(1, kBlockBytes / stride));
  std::vector<std::uint32_t> block(static_cast<std::size_t>(rowsPerBlock) * static_cast<std::size_t>(width));
  if (!content) {
    const COLORREF c = window.background;
    // COLORREF keeps red in its low byte, so the channels are reordered. One fill serves every
    // block, since the loop below leaves a plain background untouched.
    std::fill(block.begin(), block.end(), 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
  }
  for (int y0 = 0; y0 < height; y0 += rowsPerBlock) {
    const int rows = std::min(rowsPerBlock, height - y0);
    if (content) {
      // Padding (only without a viewport) takes the content's last column and row colour: none is
      // ever seen at a whole scale, where the sizes divide.
      const auto& image = window.content;
      for (int r = 0; r < rows; ++r) {
        // Draw passes content as true only for an image with both sides above zero, so these
        // clamps never yield -1.
        const int sy = std::min(y0 + r, image.height - 1);
        for (int x = 0; x < width; ++x) {
          block[static_cast<std::size_t>(r * width + x)] =
              image.pixels[static_cast<std::size_t>(sy * image.width + std::min(x, image.width - 1))];
        }
      }
    }
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    std::size_t left = static_cast<std::size_t>(rows) * stride;
    auto offset = static_cast<off_t>(static_cast<std::size_t>(y0) * stride);
    // pwrite may take fewer bytes than asked, so the loop resumes where it stopped. Writing also
    // grows the file, which ends at exactly stride times height. A result of 0 counts as a full
    // disk, or the loop would never end.
    while (left > 0) {
      const ssize_t n = pwrite(fd, bytes, left, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        throw platform::Error(std::string("Error drawing a window: no room for its pixels: ") +
                                 std::strerror(n < 0 ? errno : ENOSPC));
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
}

}  // namespace

// The proxy is still null when Draw throws while writing the pixels.
Buffer::~Buffer() {
  if (proxy) wl_buffer_destroy(proxy);
}

// With a viewport the buffer keeps its pixel size and only the shown size is divided: 1000 pixels
// at 1.5 show as 667. Without one the scale is cut to a whole number, so 1.5 becomes 1.
Layout LayoutFor(int width, int height, double scale, bool viewport) {
  Layout layout;
  layout.bufferWidth = std::max(width, 1);
  layout.bufferHeight = std::max(height, 1);
  if (viewport) {
    layout.width = std::max(1, Round(layout.bufferWidth / scale));
    layout.height = std::max(1, Round(layout.bufferHeight / scale));
    return layout;
  }
  layout.bufferScale = std::max(1, static_cast<int>(scale));
  // Rounds up, then multiplies back, because the protocol wants buffer sides divisible by the
  // buffer scale: 801 pixels at scale 2 show as 401 and need a buffer of 802.
  layout.width = (layout.bufferWidth + layout.bufferScale - 1) / layout.bufferScale;
  layout.height = (layout.bufferHeight + layout.bufferScale - 1) / layout.bufferScale;
  layout.bufferWidth = layout.width * layout.bufferScale;
  layout.bufferHeight = layout.height * layout.bufferScale;
  return layout;
}

// Returns true only when a new buffer was committed. Without force an unchanged size is skipped,
// so a caller whose pixels changed at the same size must pass force.
bool WaylandDisplay::Draw(NativeWindow& native, bool force) {
  layer::Window* window = layer::Find(native.handle);
  if (!window || !native.surface || !native.configured) return false;
  const double scale = ScaleOf(native);
  const bool content = window->dialog && window->content.width > 0 && window->content.height > 0;
  // The form keeps its size in pixels; the surface shows it at that size divided by the scale.
  int width = content ? window->content.width : window->clientWidth;
  int height = content ? window->content.height : window->clientHeight;
  const Layout layout = LayoutFor(width, height, scale, viewporter_ != nullptr);
  width = layout.bufferWidth;
  height = layout.bufferHeight;
  const int shownWidth = layout.width;
  const int shownHeight = layout.height;
  if (!force && width == native.drawnWidth && height == native.drawnHeight && shownWidth == native.shownWidth &&
      shownHeight == native.shownHeight) {
    return false;
  }

  // A pool's size and a buffer's stride are 32-bit signed on the wire.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height * 4 > std::numeric_limits<std::int32_t>::max()) {
    throw platform::Error("Error drawing a window: " + std::to_string(width) + "x" + std::to_string(height) +
                             " pixels at scale " + std::to_string(scale) + " is more than a Wayland buffer can hold");
  }
  auto buffer = std::make_unique<Buffer>();
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("pellisk-window", MFD_CLOEXEC);
  if (fd < 0) throw platform::Error(std::string("Error drawing a window: memfd_create: ") + std::strerror(errno));
  // Closes the descriptor on every way out, including a throw from WritePixels. libwayland
  // duplicates it when the pool request is made, so closing it here does not take it from the
  // compositor.
  struct CloseFd {
    int fd;
    ~CloseFd() { close(fd); }
  } closeFd{fd};
  WritePixels(fd, *window, content, width, height);
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
  buffer->proxy = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, so the pool can go at once.
  wl_shm_pool_destroy(pool);
  wl_buffer_add_listener(buffer->proxy, &kBufferListener, buffer.get());

  // Those the compositor is done with go; the one just attached stays until it is released.
  std::erase_if(native.buffers, [](const auto& b) { return !b->busy; });
  buffer->busy = true;
  if (native.frame) DecorCommitSize(native, shownWidth, shownHeight);
  // Scale, destination, buffer and damage are all pending state until the commit, so the new size
  // and the new pixels appear together.
  wl_surface_set_buffer_scale(native.surface, layout.bufferScale);
  if (native.viewport) wp_viewport_set_destination(native.viewport, shownWidth, shownHeight);
  wl_surface_attach(native.surface, buffer->proxy, 0, 0);
  // Damage in buffer pixels exists from surface version 4; the older request counts in surface
  // units, hence the shown size.
  if (compositorVersion_ >= 4) {
    wl_surface_damage_buffer(native.surface, 0, 0, width, height);
  } else {
    wl_surface_damage(native.surface, 0, 0, shownWidth, shownHeight);
  }
  // The request must come before the commit it belongs to. A forced draw made while one is pending
  // reuses it, so a window has at most one.
  if (!native.frameCallback) {
    native.frameCallback = wl_surface_frame(native.surface);
    wl_callback_add_listener(native.frameCallback, &kFrameListener, &native);
  }
  wl_surface_commit(native.surface);
  native.buffers.push_back(std::move(buffer));
  // Recorded only after the commit, so a draw that threw is not mistaken for a finished one next
  // time.
  native.drawnWidth = width;
  native.drawnHeight = height;
  native.shownWidth = shownWidth;
  native.shownHeight = shownHeight;
  return true;
}

// Requests made while a callback is pending merge into one draw. Force sticks: a forced request
// followed by an unforced one still draws forced.
void WaylandDisplay::DrawAtNextFrame(NativeWindow& native, bool force) {
  if (native.frameCallback) {
    native.drawWaiting = true;
    native.drawWaitingForced |= force;
    return;
  }
  Draw(native, force);
}

// The callback is cleared before drawing, since Draw asks for a new one only when none is set.
// With nothing waiting the chain stops, and the next request draws immediately.
void WaylandDisplay::OnFrame(NativeWindow& native) {
  wl_callback_destroy(native.frameCallback);
  native.frameCallback = nullptr;
  if (!std::exchange(native.drawWaiting, false)) return;
  Draw(native, std::exchange(native.drawWaitingForced, false));
}

}  // namespace wayland
