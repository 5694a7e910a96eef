/* VELDADB public interface: progress exports. Included by veldadb.h.
 *
 * The progress window of long operations (index build, pack, memo pack,
 * structure change), also usable by hosts for their own work. The window is
 * drawn by the installed user interface (VDBSETUI); the engine keeps the
 * progress record and its arithmetic. Every export accepts a null record and
 * then does nothing. */
#ifndef VELDADB_PROGRESS_H
#define VELDADB_PROGRESS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The progress record: a 64-byte engine block, the window's identity. Its
 * contents are the engine's; hosts only pass the pointer back. */
typedef struct VDBPROGRESS VDBPROGRESS;

/* Messages and the control understood by INDEXDIALOGFUNC and
 * DBSTATICSUBCLASS. The dialog window (and the bar control) of a progress
 * window is named by the handle of its progress record; the engine sends
 * these messages itself when the interface reports a Cancel or a repaint. */
#define VDB_WM_PAINT 0x000F
#define VDB_WM_INITDIALOG 0x0110
#define VDB_WM_COMMAND 0x0111
#define VDB_IDCANCEL 2

/* Width of the progress bar in units: the painted length that the user
 * interface's paint callback receives is measured against it. */
#define VDB_PROGRESS_BAR_WIDTH 100

/* Creates the window: null when step is 0 or memory is short. owner is the
 * owner window; caption may be null (the dialog keeps its own title);
 * first and second are the two name lines, message the phase text. With
 * interactive set the owner is disabled and Cancel works. */
VDB_API VDBPROGRESS *CREATERUNNINGDLL(VDBHANDLE env, uint16_t owner, int32_t total, int16_t step,
                                      const char *caption, const char *first, const char *second,
                                      const char *message, int16_t interactive);
/* One unit of work; returns the cancelled flag (1 for a null record). */
VDB_API int16_t GORUNNING(VDBPROGRESS *progress);
/* Fills the bar and clears the counters; returns 0. */
VDB_API int16_t ENDRUNNING(VDBPROGRESS *progress);
/* New phase: message and total shown, bar cleared; returns 0. */
VDB_API int16_t RESETRUNNING(VDBPROGRESS *progress, int32_t total, const char *message);
/* The cancelled flag (1 for a null record). */
VDB_API int16_t ISRUNNINGABORTED(VDBPROGRESS *progress);
/* Closes the window and frees the record. */
VDB_API void DESTROYRUNNING(VDBPROGRESS *progress);

/* The dialog procedure: 1 when the message was handled, else 0. */
VDB_API int16_t INDEXDIALOGFUNC(uint32_t dialog, uint16_t message, uint16_t wparam, int32_t lparam);
/* The window procedure of the bar control: repaints the bar on VDB_WM_PAINT
 * (returns 0); other messages go to the control's previous procedure. */
VDB_API int32_t DBSTATICSUBCLASS(uint32_t window, uint16_t message, uint16_t wparam, int32_t lparam);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_PROGRESS_H */
