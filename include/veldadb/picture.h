/* VELDADB public interface: picture and OLE values, the OLE client
 * callbacks, and the bitmaps, metafiles and OLE objects of this library.
 * Included by veldadb.h (after veldadb/expr.h).
 *
 * A picture value is a 48-byte picture record: kind (1 byte: 2 bitmap,
 * 3 metafile), picture size (4), GDI handle (2, at offset 5), compressed
 * flag (1), stored size (4), 36 reserved bytes. Its GDI handle names a
 * bitmap (kind 2) or a METAFILEPICT block holding a metafile (kind 3).
 * GDI handles are 16 bits; 0 is none. */
#ifndef VELDADB_PICTURE_H
#define VELDADB_PICTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VDB_PICTURE_BITMAP 2
#define VDB_PICTURE_METAFILE 3
#define VDB_PICTURE_RECORD_SIZE 48

/* ---- Picture and OLE values -------------------------------------------- */

/* Deletes the GDI objects of a picture record (taken from the block
 * `handle` when it is not 0). The record's storage stays. env is unused. */
VDB_API void DBPARSERFREEPICTURE(VDBPARSERENV *env, void *record, VDBHANDLE handle);
/* Deletes a bitmap (kind 2) or a METAFILEPICT block with its metafile (3). */
VDB_API void DBPARSERDELETEPICTURE(uint16_t handle, int16_t kind);
/* A copy of a bitmap, or 0. */
VDB_API uint16_t DBPARSERDUPLICATEBITMAP(uint16_t bitmap);
/* A copy of a METAFILEPICT block and its metafile, or 0. */
VDB_API uint16_t DBPARSERDUPLICATEMETAFILE(uint16_t block);
/* Kind 2: bytes per scan line x height x bits per pixel x planes + 62;
 * kind 3: the metafile's size + 56 (0 without a metafile); otherwise 0. */
VDB_API uint32_t DBPARSERGETPICTURESIZE(int16_t kind, uint16_t handle);
/* An OLE object from the clipboard into *object_out (the host owns it);
 * nonzero when one was made. */
VDB_API int16_t DBPARSERPASTEOLE(VDBPARSERENV *env, void **object_out);
/* Adds (flag nonzero) or removes a window of the OLE update list; 1, or 0
 * for a null environment. */
VDB_API int16_t DBPARSERENABLEOLEUPDATE(VDBPARSERENV *env, uint16_t window, int16_t flag);

/* ---- Callbacks of the OLE client layer ---------------------------------- */

/* Notification 0/1 repaints the update list (0); 4 and 6 answer 1; 5 marks
 * the object released (nonzero); others 0. */
VDB_API int16_t OLECALLBACK(void *client, uint16_t notification, void *object);
/* Reads/writes count bytes of the stream record's memo file at its current
 * position: count, or -1 (get, error 40) / 0 (put, error 39) on failure. */
VDB_API int32_t OLECLIENTGET(void *stream, void *buffer, uint32_t count);
VDB_API int32_t OLECLIENTPUT(void *stream, const void *buffer, uint32_t count);

/* ---- Bitmaps, metafiles and OLE objects for hosts ----------------------- */

/* The BITMAP structure without its bits pointer. */
typedef struct VDBBITMAP {
    int16_t type;
    int16_t width;
    int16_t height;
    int16_t width_bytes; /* bytes per scan line */
    uint8_t planes;
    uint8_t bits_pixel;
} VDBBITMAP;

/* A bitmap with these fields and bits (width_bytes x height x planes bytes,
 * scan lines top-down; a shorter block is zero-padded), or 0. */
VDB_API uint16_t VDBCREATEBITMAP(const VDBBITMAP *fields, const void *bits, uint32_t size);
/* The fields of a bitmap: 1, or 0 for a handle that is not a bitmap. */
VDB_API int16_t VDBGETBITMAP(uint16_t bitmap, VDBBITMAP *fields);
/* Copies at most size bytes of the bits into out; returns the bitmap's bits
 * size (0 for an invalid handle). out may be null to ask the size. */
VDB_API uint32_t VDBGETBITMAPBITS(uint16_t bitmap, void *out, uint32_t size);
/* A bitmap as a standard .bmp file (BITMAPINFOHEADER, the standard palette
 * of its depth for 1, 4 and 8 bits per pixel, rows bottom-up): copies at
 * most size bytes into out and returns the file's size; 0 for a handle that
 * is not a bitmap or a bitmap a .bmp file cannot carry. */
VDB_API uint32_t VDBBITMAPTOBMP(uint16_t bitmap, void *out, uint32_t size);
/* A new bitmap from a .bmp file's bytes (uncompressed, 1 plane, 1/4/8/16/24
 * or 32 bits per pixel), or 0 for a file it cannot read. */
VDB_API uint16_t VDBBITMAPFROMBMP(const void *file, uint32_t size);
/* A METAFILEPICT block naming a new metafile of these bytes, or 0. */
VDB_API uint16_t VDBCREATEMETAFILEPICT(int16_t mapping_mode, int16_t x_ext, int16_t y_ext,
                                       const void *bytes, uint32_t size);
/* The structure of a METAFILEPICT block: 1, or 0 for an invalid handle. */
VDB_API int16_t VDBGETMETAFILEPICT(uint16_t block, int16_t *mapping_mode, int16_t *x_ext,
                                   int16_t *y_ext);
/* Copies at most size bytes of the block's metafile into out; returns the
 * metafile's size (0 when there is none). */
VDB_API uint32_t VDBGETMETAFILEBITS(uint16_t block, void *out, uint32_t size);

/* An OLE object's class name (at most class_size - 1 characters and a NUL)
 * and data (at most data_size bytes); returns the data size (0 for null). */
VDB_API uint32_t VDBOLEOBJECTDATA(const void *object, char *class_name, uint32_t class_size,
                                  void *data, uint32_t data_size);
/* Deletes an OLE object the host owns (from DBPARSERPASTEOLE,
 * DBPARSEREXECUTE2 or DBGETFIELDDLL). */
VDB_API void VDBOLEDELETE(void *object);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_PICTURE_H */
