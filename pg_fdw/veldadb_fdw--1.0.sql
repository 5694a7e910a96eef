-- veldadb_fdw 1.0: the wrapper's handler and option validator.
\echo Use "CREATE EXTENSION veldadb_fdw" to load this file. \quit

CREATE FUNCTION veldadb_fdw_handler()
RETURNS fdw_handler
AS 'MODULE_PATHNAME'
LANGUAGE C STRICT;

CREATE FUNCTION veldadb_fdw_validator(text[], oid)
RETURNS void
AS 'MODULE_PATHNAME'
LANGUAGE C STRICT;

CREATE FOREIGN DATA WRAPPER veldadb_fdw
  HANDLER veldadb_fdw_handler
  VALIDATOR veldadb_fdw_validator;

COMMENT ON FOREIGN DATA WRAPPER veldadb_fdw IS
  'DBF tables, NTX indexes and DBT memos read and written in place, shared with other programs';
