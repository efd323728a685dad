-- The tables of an Ostrel workspace database, as the desktop application makes them.
-- The demo runs this file as it is; the test helpers take its statements one by one.
CREATE TABLE meta (space_id TEXT NOT NULL);
CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL);
CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL);
CREATE INDEX updates_doc ON updates (doc_id, created_at);
CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL);
CREATE TABLE blobs (key TEXT PRIMARY KEY NOT NULL, data BLOB NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, deleted_at TEXT);
