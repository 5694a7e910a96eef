// The in-process OLE client layer. An object is an opaque class name and
// data bytes; documents register and revoke; objects are created from files
// or from the clipboard, cloned, deleted, saved to and loaded from a stream
// (through the stream record's Get/Put callbacks), sized, copied to the
// clipboard, activated (through a host hook) and asked for their data.
//
// Every operation returns a status: kOk, kWaitForRelease (success that
// completes asynchronously; this layer never answers it), or a failure
// value (> 1). get_data's kWarnDeleteData tells the caller to free the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veldadb.h"

namespace vdb::ole {

inline constexpr int16_t kOk = 0;
inline constexpr int16_t kWaitForRelease = 1;
inline constexpr int16_t kError = 2;            // generic failure
inline constexpr int16_t kErrorProtocol = 3;    // the object refuses that protocol
inline constexpr int16_t kErrorStream = 4;      // the stream callbacks failed
inline constexpr int16_t kWarnDeleteData = 1000;

inline constexpr const char *kStdFileEditing = "StdFileEditing";
inline constexpr const char *kStatic = "Static";

inline constexpr int16_t kRenderDraw = 1;
inline constexpr int16_t kRenderFormat = 2;

// The client record the engine hands to every operation: its callback table
// (one entry, the client callback), the release status and the windows to
// repaint when an object changes.
struct ClientTable {
    int16_t (*callback)(void *client, uint16_t notification, void *object);
};
struct Client {
    const ClientTable *table;
    int16_t unused;
    int16_t release_status;
    uint16_t windows[16];
};

// The stream record: its Get/Put table and the work area and environment
// the callbacks read from and write to.
struct StreamTable {
    int32_t (*get)(void *stream, void *buffer, uint32_t count);
    int32_t (*put)(void *stream, const void *buffer, uint32_t count);
};
struct Stream {
    const StreamTable *table;
    void *area;
    void *environment;
};

struct Object;   // opaque

// Host hook of activation: class name, data, verb, owner window ->
// nonzero when the object was shown.
using ActivateHook = VDBOLEACTIVATE;
void set_activate_hook(ActivateHook hook);

// Document registration always succeeds; the handle is never 0.
int16_t register_document(const char *class_name, const char *document_name, uint32_t *document);
int16_t revoke_document(uint32_t document);

// An object holding a file's name and bytes (rendering and format are
// accepted; class name null means "Package").
int16_t create_from_file(const char *protocol, Client *client, const char *class_name,
                         const char *file_name, uint32_t document, const char *object_name,
                         Object **out, int16_t rendering, uint16_t format);
// The object the clipboard holds (copied there by copy_to_clipboard).
int16_t create_from_clipboard(const char *protocol, Client *client, uint32_t document,
                              const char *object_name, Object **out, int16_t rendering,
                              uint16_t format);
int16_t clone(const Object *object, Client *client, uint32_t document, const char *object_name,
              Object **out);
int16_t destroy(Object *object);
// The stream form: version, format (2 embedded, 5 static), class name,
// file name, item name and the data, each counted.
int16_t save(const Object *object, Stream *stream);
// "StdFileEditing" loads embedded objects only; "Static" loads both kinds.
int16_t load(Stream *stream, const char *protocol, Client *client, uint32_t document,
             const char *object_name, Object **out);
// Bytes that save writes.
int16_t query_size(const Object *object, uint32_t *size);
int16_t copy_to_clipboard(const Object *object);
int16_t activate(const Object *object, uint16_t verb, int16_t show, int16_t take_focus,
                 uint16_t window, const void *rectangle);
// A new block holding the data (with a NUL for the text formats) in *data;
// the answer then is kWarnDeleteData.
int16_t get_data(const Object *object, uint16_t format, VDBHANDLE *data);

// Inspection for the engine and tests.
const char *class_name(const Object *object);
const uint8_t *data(const Object *object, uint32_t *size);
bool is_static(const Object *object);

}  // namespace vdb::ole
