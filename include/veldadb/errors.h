/* Error codes the engine stores in `error code` and returns, and the
 * function numbers under which the exports report them (string 1000 + n
 * names the export in a message). The numbers are part of the interface and
 * never change; each code's comment is the start of its message. */
#ifndef VELDADB_ERRORS_H
#define VELDADB_ERRORS_H

#define VDB_OK 0

#define VDB_ERR_KEY_EXISTS 2                /* Tried to include the key */
#define VDB_ERR_OLD_KEY_NOT_FOUND 4         /* While updating the index */
#define VDB_ERR_INDEX_OPEN 12               /* Error on opening the index file */
#define VDB_ERR_INDEX_CREATE 16             /* Error in creating the index file */
#define VDB_ERR_KEY_SIZE 20                 /* Size of the key exceeds */
#define VDB_ERR_INDEX_CLOSE 24              /* Error in closing the index file */
#define VDB_ERR_SEEK 35                     /* Error in positioning inside a file */
#define VDB_ERR_READ 36                     /* Error in reading the file */
#define VDB_ERR_WRITE 37                    /* Error writting to the file */
#define VDB_ERR_INDEX_WRITE 38              /* Error writting to the index */
#define VDB_ERR_MEMO_WRITE 39               /* Error writting to the MEMO file */
#define VDB_ERR_MEMO_READ 40                /* Error reading MEMO file */
#define VDB_ERR_RECORD_LOCKED 42            /* Tried to block a record */
#define VDB_ERR_NO_MEMORY 47                /* Not enough memory to run the process */
#define VDB_ERR_NO_FIELDS 48                /* At least one field should */
#define VDB_ERR_FIELD_NAME 49               /* Field [%F] is invalid */
#define VDB_ERR_FIELD_TYPE 50               /* Type of the field [%T] is invalid */
#define VDB_ERR_FIELD_SIZE 52               /* Size of the field [%L] is invalid */
#define VDB_ERR_CREATE 54                   /* Error in creating the file */
#define VDB_ERR_OPEN 56                     /* Error in opening the file [%D] */
#define VDB_ERR_OPEN_DENIED 57              /* Error in opening the file [%D] */
#define VDB_ERR_INDEX_IN_USE 58             /* Error on creating the index file [%I] */
#define VDB_ERR_STRUCTURE 60                /* Error in reading the structure of the file */
#define VDB_ERR_NOT_A_TABLE 62              /* The file [%D] is not a data base */
#define VDB_ERR_NO_TABLE 64                 /* No file is in the area [%W] */
#define VDB_ERR_NO_SUCH_FIELD 66            /* The field [%F] does not exist in the file */
#define VDB_ERR_AREA_RANGE 68               /* Area [%L] out of the valid intervals */
#define VDB_ERR_NO_RECORD 70                /* No active record in the file */
#define VDB_ERR_INDEX_NUMBER 78             /* Index number [%L] to be positioned is invalid in the file */
#define VDB_ERR_KEY_NOT_FOUND 80            /* Key not found in the index */
#define VDB_ERR_NOT_INDEXED 82              /* Indexed operation in the file */
#define VDB_ERR_KEY_INSERT 90               /* Error in inserting the key on the index */
#define VDB_ERR_FIELD_NUMBER 94             /* Field [%W] does not exist in the file */
#define VDB_ERR_NO_FREE_AREA 98             /* No more free areas */
#define VDB_ERR_TEXT_FILE 100               /* Text file */
#define VDB_ERR_EXPRESSION 104              /* Invalid or not supported expression */
#define VDB_ERR_NEEDS_EXCLUSIVE 204         /* Process requires that the file */
#define VDB_ERR_MEMO_CREATE 206             /* Error in creating the MEMO file */
#define VDB_ERR_MEMO_OPEN 208               /* Error in opening the MEMO file */
#define VDB_ERR_CYCLIC_RELATION 210         /* Cyclic relation to database */
#define VDB_ERR_PARENTHESIS 502             /* Unbalanced parenthesis */
#define VDB_ERR_UNTERMINATED_STRING 503     /* Unterminated string */
#define VDB_ERR_ALIAS 504                   /* Invalid alias [%F->%I] in expression execution */
#define VDB_ERR_STACK_EMPTY 506             /* Stack empty in expression execution */
#define VDB_ERR_TYPE_MISMATCH 507           /* Data type mismatch in expression execution */
#define VDB_ERR_CODE_CORRUPTED 508          /* String Command corrupted */
#define VDB_ERR_VARIABLES_FULL 511          /* Variable table full. (%W items) */
#define VDB_ERR_NO_SUCH_VARIABLE 513        /* Memory variable [%F] not found */
#define VDB_ERR_STACK_FULL 514              /* Stack Full. ([%W] items) */
#define VDB_ERR_CODE_FULL 516               /* Compilation Buffer full. (Width [%W]) */
#define VDB_ERR_TOO_FEW_ARGUMENTS 518       /* Too few arguments in function [%F] */
#define VDB_ERR_TOO_MANY_ARGUMENTS 519      /* Too many arguments in function [%F] */
#define VDB_ERR_SUBSTR_OUT_OF_STRING 520    /* 'Out of String' in SUBSTR function */
#define VDB_ERR_MEMO_IN_KEY 521             /* MEMO field is prohibited in index expression */
#define VDB_ERR_RANGE 522                   /* 'Invalid Range' in SUBSTR function */
#define VDB_ERR_KEY_OPERATION 523           /* Invalid operation in index expression */
#define VDB_ERR_STRING_TOO_LONG 524         /* String too long in string concatenation */
#define VDB_ERR_UNKNOWN_FUNCTION 525        /* Invalid Function [%F] */
#define VDB_ERR_INDIRECTION 526             /* Invalid Indirection in table indexing */
#define VDB_ERR_MISPLACED_BREAK 527         /* Misplaced Break/Continue */
#define VDB_ERR_MISPLACED_LOCAL 528         /* Misplaced Local/Parameters */
#define VDB_ERR_ALIAS_IN_USE 529            /* Alias [%F] already in use */
#define VDB_ERR_SELF_RELATION 530           /* Invalid Relation to itself in file */
#define VDB_ERR_TOKEN_TOO_LONG 535          /* Token [%D...] too long */
#define VDB_ERR_DEFINES_FULL 536            /* Define table full */
#define VDB_ERR_DECLARES_FULL 537           /* Declare table full */
#define VDB_ERR_MEMO_COMPRESS 539           /* Error compressing MEMO file */
#define VDB_ERR_RENAME 541                  /* Error renaming file */
#define VDB_ERR_SQL_TYPE 542                /* Sql type [%D] not suported or no server validator available */
#define VDB_ERR_SQL_AREA 543                /* Function invalid in SQL area */
#define VDB_ERR_SQL_CHANNEL 544             /* Error opening SQL communication channel for alias [%D] */
#define VDB_ERR_NOT_SQL_AREA 545            /* Function invalid in non SQL area */
#define VDB_ERR_SQL_DELETE_KEY 546          /* DELETE command needs 'Unique Key' info table name in alias [%D] */
#define VDB_ERR_SQL_DELETE 547              /* SQL error in DELETE command, alias [%D] table [%I] */
#define VDB_ERR_SQL_INSERT_TABLE 548        /* INSERT command needs a channel to SQL and table name in alias [%D] */
#define VDB_ERR_SQL_INSERT 550              /* SQL error in INSERT command, alias [%D] table [%I] */
#define VDB_ERR_SQL_UPDATE_KEY 551          /* UPDATE command needs 'Unique Key' info and table name in alias [%D] */
#define VDB_ERR_SQL_UPDATE 552              /* SQL error in UPDATE command, alias [%D] table [%I] */
#define VDB_ERR_SQL_QUERY 554               /* Error on SQL Query for alias [%D] */
#define VDB_ERR_INDEX_EXPRESSION 556        /* Invalid or not supported expression in the index %I */
#define VDB_ERR_NOT_A_NUMBER 570          /* The text [%S] is not a number for the field [%F] (an R field) */
#define VDB_ERR_INTERNAL 997               /* Internal error of the engine */
#define VDB_ERR_MEMO_HEADER_LOCK 998        /* Infinite lock in the header of the MEMO file */
#define VDB_ERR_HEADER_LOCK 999             /* Infinite lock in the header of the file */

/* Function numbers (string 1000 + n is the export's name). */
#define VDB_FN_DBA 0
#define VDB_FN_DBAPPEND 1
#define VDB_FN_DBBOTTOM 2
#define VDB_FN_DBCLOSE 3
#define VDB_FN_DBCREATE 4
#define VDB_FN_DBDELETE 5
#define VDB_FN_DBDELETED 6
#define VDB_FN_DBFIELD 7
#define VDB_FN_DBFIELDCOUNT 8
#define VDB_FN_DBFIELDNAME 9
#define VDB_FN_DBRECNO 10
#define VDB_FN_DBFREE 11
#define VDB_FN_DBGOTO 12
#define VDB_FN_DBINDEX 13
#define VDB_FN_DBUSEINDEX 14
#define VDB_FN_DBL 15
#define VDB_FN_DBLOCK 16
#define VDB_FN_DBUNLOCK 17
#define VDB_FN_DBPACK 18
#define VDB_FN_DBREINDEX 19
#define VDB_FN_DBREPLACE 20
#define VDB_FN_DBSELLOCKBUFFERS 21
#define VDB_FN_DBMEMSEEK 22
#define VDB_FN_DBSELECT 23
#define VDB_FN_DBSETORDER 24
#define VDB_FN_DBSKIP 25
#define VDB_FN_DBBUFFERA 26
#define VDB_FN_DBUPDATEBUFFER 27
#define VDB_FN_DBTOP 28
#define VDB_FN_DBUSE 29
#define VDB_FN_DBWRKA 30
#define VDB_FN_DBWRKBLANK 31
#define VDB_FN_DBINSERT 32
#define VDB_FN_DBWRKBUFFERA 33
#define VDB_FN_DBCOPYTOWRK 34
#define VDB_FN_DBUPDATEFROMWRK 35
#define VDB_FN_DBSELA 36
#define VDB_FN_DBSELWRKA 37
#define VDB_FN_DBSELL 38
#define VDB_FN_DBMEMGTESEEK 39
#define VDB_FN_DBLOCKBUFFERS 40
#define VDB_FN_DBRELPACK 41
#define VDB_FN_DBSELUNLOCKBUFFERS 42
#define VDB_FN_DBRELPACK2 43
#define VDB_FN_DBZAP 44
#define VDB_FN_DBRECALL 45
#define VDB_FN_DBUSRA 46
#define VDB_FN_DBSELUSRA 47
#define VDB_FN_DBDEC 48
#define VDB_FN_DBSELDEC 49
#define VDB_FN_DBRECCOUNT 50
#define VDB_FN_DBSETPATH 51
#define VDB_FN_DBFROMSCR 52
#define VDB_FN_DBTYPE 53
#define VDB_FN_DBSAVEWRK 54
#define VDB_FN_DBCOPYTOTEXT 55
#define VDB_FN_DBAPPENDFROMTEXT 56
#define VDB_FN_DBRESET 57
#define VDB_FN_DBWRKGTESEEK 58
#define VDB_FN_DBWRKSEEK 59
#define VDB_FN_DBGETORDER 60
#define VDB_FN_DBCOPYSTRUCT 61
#define VDB_FN_DBSETFILTER 62
#define VDB_FN_DBGETFILTER 63
#define VDB_FN_DBSETRESET 64
#define VDB_FN_DBGETRESET 65
#define VDB_FN_DBSORT 66
#define VDB_FN_DBUNLOCKBUFFERS 67
#define VDB_FN_DBMEMLTESEEK 68
#define VDB_FN_DBWRKLTESEEK 69
#define VDB_FN_DBSETRANGE 70
#define VDB_FN_DBWRKSETRANGE 71
#define VDB_FN_DBPUSH 72
#define VDB_FN_DBPOP 73
#define VDB_FN_DBGETRANGE 74
#define VDB_FN_DBSET 75
#define VDB_FN_DBINDEXCOUNT 76
#define VDB_FN_DBINDEXNAME 77
#define VDB_FN_DBRECSIZE 78
#define VDB_FN_DBINDEXEXPR 79
#define VDB_FN_DBKEYSIZE 80
#define VDB_FN_DBPACKMEMO 81
#define VDB_FN_DBGETFIELD 82
#define VDB_FN_DBSETFIELD 83
#define VDB_FN_DBBUILDKEY 84
#define VDB_FN_DBFLOATSEEK 85
#define VDB_FN_DBINIT 86
#define VDB_FN_DBHANDLE 87
#define VDB_FN_DBFIRSTREC 88
#define VDB_FN_DBNAME 89
#define VDB_FN_DBGET 90
#define VDB_FN_DBRESTOREWRK 91
#define VDB_FN_DBCOPYFIELDTOFILE 92
#define VDB_FN_DBUPDATEFIELDFROMFILE 93
#define VDB_FN_DBPARSERCOMPILE 94
#define VDB_FN_DBPARSEREXECUTE 95
#define VDB_FN_DBSETALIAS 96
#define VDB_FN_DBRELATION 97
#define VDB_FN_DBUPDATERELATION 98
#define VDB_FN_DBCLEARRELATION 99
#define VDB_FN_DBSETFILTEREXPR 100
#define VDB_FN_DBGETFILTEREXPR 101
#define VDB_FN_DBBLANK 102
#define VDB_FN_DBINSERTRECORD 103
#define VDB_FN_DBMODIFYSTRUCT 104
#define VDB_FN_DBSEARCHKEY 105
#define VDB_FN_DBFILEINMEMORY 106
#define VDB_FN_DBUSESQL 107
#define VDB_FN_DBSQLCHANNEL 108
/* Numbers without a name in the string table. */
#define VDB_FN_DBSQLQUERY 109
#define VDB_FN_DBSQLMAXBUFFER 110
#define VDB_FN_DBSQLUNIQUEKEY 111
#define VDB_FN_DBSQLTABLE 112
#define VDB_FN_DBSETSQLUPDATE 113
#define VDB_FN_DBSQLWHERE 114
#define VDB_FN_DBSQLAFTERWHERE 115
#define VDB_FN_DBREFRESH 116
#define VDB_FN_DBSQLSPLIT 117
#define VDB_FN_DBSQLSHIFTED 118
#define VDB_FN_DBSETSQLNULL 119
#define VDB_FN_DBSETSQLREADONLY 120
#define VDB_FN_DBMOVECORR 121

#endif
