# The stand-in backend's orders, read from its store (the admin commands have no
# order query): what the window's QR must carry.

# latest_order DB PACK COLUMN: COLUMN (id, payload, status) of the newest order for PACK.
latest_order() {
  python3 - "$@" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
column = {"id": "id", "payload": "payload", "status": "status"}[sys.argv[3]]
row = db.execute(f"SELECT {column} FROM orders WHERE pack_id = ? ORDER BY created_at_ms DESC, rowid DESC LIMIT 1",
                 (sys.argv[2],)).fetchone()
print(row[0] if row else "")
PY
}

# order_count DB: how many orders the store holds.
order_count() {
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True).execute("SELECT COUNT(*) FROM orders").fetchone()[0])' "$1"
}

# qr_text FILE: what zbarimg reads from the picture (its notes on stderr dropped).
qr_text() {
  zbarimg --quiet --raw "$1" 2>/dev/null
}
