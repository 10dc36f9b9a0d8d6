-- The whole schema. Run in full on every start, so every statement must be
-- harmless against a database that already has its objects.

CREATE TABLE IF NOT EXISTS guests (
    id           TEXT PRIMARY KEY,
    token        TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    folder_name  TEXT NOT NULL UNIQUE,
    created_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_seen_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS uploads (
    id                TEXT PRIMARY KEY,
    guest_id          TEXT NOT NULL REFERENCES guests(id),
    tus_id            TEXT NOT NULL UNIQUE,
    original_filename TEXT NOT NULL,
    stored_path       TEXT,
    size              INTEGER NOT NULL DEFAULT 0,
    mime              TEXT,
    status            TEXT NOT NULL DEFAULT 'uploading',
    bytes_received    INTEGER NOT NULL DEFAULT 0,
    created_at        DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    completed_at      DATETIME
);

CREATE INDEX IF NOT EXISTS idx_uploads_guest_id ON uploads(guest_id);
CREATE INDEX IF NOT EXISTS idx_uploads_status ON uploads(status);
CREATE INDEX IF NOT EXISTS idx_guests_token ON guests(token);
