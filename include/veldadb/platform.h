/* VELDADB public interface: platform exports. Included by veldadb.h. */
#ifndef VELDADB_PLATFORM_H
#define VELDADB_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Message box styles (combined with |) and answers. */
#define VDB_MB_OK 0x0000
#define VDB_MB_YESNO 0x0004
#define VDB_MB_ICONQUESTION 0x0020
#define VDB_MB_ICONEXCLAMATION 0x0030
#define VDB_IDOK 1
#define VDB_IDYES 6
#define VDB_IDNO 7

/* Answers of the compile-error dialog. */
#define VDB_DIALOG_CONTINUE 1
#define VDB_DIALOG_ABANDON 0

/* The user interface the engine calls for messages, the compile-error
 * dialog, the progress window, the wait cursor and repaints. Every callback
 * receives the table's context first. A null entry behaves like the default
 * (non-interactive) implementation of that entry. */
typedef struct VDBUI {
    void *context;
    /* owner window, text, caption, style -> VDB_IDOK, VDB_IDYES or VDB_IDNO */
    int16_t (*message_box)(void *context, uint16_t owner, const char *text,
                           const char *caption, uint16_t style);
    /* -> VDB_DIALOG_CONTINUE or VDB_DIALOG_ABANDON */
    int16_t (*compile_error_dialog)(void *context, uint16_t owner, const char *caption,
                                    const char *message, const char *source,
                                    int32_t line, const char *expression_name,
                                    int16_t code);
    /* -> a token handed to the other progress callbacks (null = no window) */
    void *(*progress_create)(void *context, uint16_t owner, const char *caption,
                             const char *first_name, const char *second_name,
                             const char *message, int32_t total, int16_t interactive);
    void (*progress_paint)(void *context, void *token, int32_t painted, int32_t bar_width);
    void (*progress_reset)(void *context, void *token, const char *message, int32_t total);
    /* -> nonzero when the user cancelled */
    int16_t (*progress_poll)(void *context, void *token);
    void (*progress_destroy)(void *context, void *token);
    void (*wait_cursor)(void *context, int16_t on);
    void (*repaint)(void *context, uint16_t window);
} VDBUI;

/* Installs the host's user interface (copied); null restores the default,
 * which writes texts to standard error and answers Yes / OK / continue. */
VDB_API void VDBSETUI(const VDBUI *ui);

/* Read-only mode for hosts that only read, process-wide; on = 1 switches it
 * on, 0 off; returns the previous setting. While it is on, tables, indexes
 * and memo files (and every other file the engine opens) are opened for
 * reading only, so files and directories without write permission can be
 * read; the sharing mode asked for still applies. Every write is refused:
 * writing a record, a key or a memo gives the write error (37, 38, 39),
 * creating a file the create error (54, 16, 206), and pack, rename and
 * delete fail. Files opened before the switch are not written either. */
VDB_API int16_t VDBSETREADONLY(int16_t on);

/* The engine's state assertions (builds with assertions only: debug builds
 * and builds configured with VDB_ASSERTIONS; release builds have none and
 * never call it). A failed one calls hook with the source file, line and
 * condition instead of printing them and aborting; null restores that.
 * Returns the previous hook. */
typedef void (*VDBASSERTHOOK)(const char *file, int line, const char *condition);
VDB_API VDBASSERTHOOK VDBSETASSERTHOOK(VDBASSERTHOOK hook);

/* The activation of an OLE object: class name, data bytes, verb and owner
 * window -> nonzero when the host showed the object. Without a hook every
 * activation fails. Null removes the hook. */
typedef int16_t (*VDBOLEACTIVATE)(const char *class_name, const void *data, uint32_t size,
                                  uint16_t verb, uint16_t window);
VDB_API void VDBSETOLEACTIVATE(VDBOLEACTIVATE hook);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_PLATFORM_H */
