#pragma once
// The hex-view control of chipforge's code buffer, in its own library (libhexedit.so) that the
// program loads by name at start-up. It keeps its own copy of the data; the program hands it
// an image, reads it back, and hears of every change.
#include <cstddef>
#include <cstdint>
#include <functional>

class QWidget;

namespace hexedit {

class HexView {
 public:
  virtual ~HexView() = default;
  // The widget to place in a layout; owned by the parent given at creation.
  virtual QWidget* Widget() = 0;
  // Replaces the data with a copy of `length` bytes.
  virtual void SetData(const uint8_t* bytes, size_t length) = 0;
  virtual size_t Length() const = 0;
  // Copies up to `length` bytes of the data into `buffer`; returns how many were copied.
  virtual size_t CopyData(uint8_t* buffer, size_t length) const = 0;
  // Low 16 bits of the plain byte sum of the data.
  virtual uint16_t Checksum() const = 0;
  // Editing reaches at most this many bytes (the part's flash size).
  virtual void SetEditableSize(size_t size) = 0;
  virtual size_t EditableSize() const = 0;
  // Removes all data.
  virtual void Clear() = 0;
  // Called after every change of the data, by the program or by typing.
  virtual void SetChangeHandler(std::function<void()> handler) = 0;
};

// The one symbol the program looks up: creates a view as a child of `parent`.
using CreateFn = HexView* (*)(QWidget* parent);
inline constexpr const char* kLibraryName = "libhexedit.so";
inline constexpr const char* kCreateSymbol = "hexedit_create";

}  // namespace hexedit
