// A client of the listener written against the Node.js driver, driven by the conformance test:
//   node client.js SCENARIO   (settings in the environment: TDS_PORT, TDS_USER, TDS_PASSWORD,
//                              TDS_INSTANCE, TDS_DATABASE)
// It prints one JSON object: what the scenario saw, or {"error": number, "message": text}.
'use strict';
const { Connection, Request, TYPES } = require('tedious');

const env = process.env;

function config(overrides = {}) {
  const options = {
    encrypt: false,
    trustServerCertificate: true,
    rowCollectionOnRequestCompletion: false,
    connectTimeout: 10000,
    requestTimeout: 20000,
    database: env.TDS_DATABASE || undefined,
    ...overrides,
  };
  if (env.TDS_INSTANCE) options.instanceName = env.TDS_INSTANCE;
  else options.port = Number(env.TDS_PORT);
  return {
    server: '127.0.0.1',
    authentication: {
      type: 'default',
      options: { userName: env.TDS_USER || 'sa', password: env.TDS_PASSWORD || 'pelmarind' },
    },
    options,
  };
}

// Integers come as numbers whatever their width (the driver gives 64-bit ones as text).
function value(col) {
  const v = col.value;
  return typeof v === 'string' && /Int/.test(col.metadata.type.name) ? Number(v) : v;
}

function connect(overrides) {
  return new Promise((resolve, reject) => {
    const c = new Connection(config(overrides));
    let refusal = null;
    c.on('error', () => {});
    c.on('errorMessage', (m) => { refusal = m; });
    c.connect((err) => {
      if (!err) return resolve(c);
      if (refusal) err.number = refusal.number; // the server's own number (18456 ...)
      reject(err);
    });
  });
}

// Runs a batch; resolves with its result sets (arrays of row objects), messages and row count.
function exec(c, sql, params = []) {
  return new Promise((resolve, reject) => {
    const sets = [];
    let current = null;
    const r = new Request(sql, (err, rowCount) =>
      err ? reject(err) : resolve({ sets, rowCount }));
    for (const [name, type, value] of params) r.addParameter(name, type, value);
    r.on('columnMetadata', () => { current = []; sets.push(current); });
    r.on('row', (columns) => {
      const row = {};
      for (const col of columns) row[col.metadata.colName] = value(col);
      current.push(row);
    });
    c.execSql(r);
  });
}

function callback(fn) {
  return new Promise((resolve, reject) => fn((err, ...rest) => (err ? reject(err) : resolve(rest))));
}

function failure(err) {
  const e = err && (err.errors ? err.errors[err.errors.length - 1] : err);
  return { error: e && e.number !== undefined ? e.number : (e && e.code) || String(err),
           message: e && e.message };
}

const scenarios = {
  async logon() {
    const c = await connect();
    const { sets } = await exec(c, 'SELECT 1 AS one');
    c.close();
    return { ok: sets[0][0].one === 1 };
  },

  async resultSets() {
    const c = await connect();
    const { sets } = await exec(c, "SELECT 1 AS a; SELECT N'doi' AS b, 3 AS c");
    c.close();
    return { sets };
  },

  async error() {
    const c = await connect();
    try {
      await exec(c, 'SELECT * FROM tabela_care_nu_exista');
      return { error: 0 };
    } catch (err) {
      const after = await exec(c, 'SELECT 2 AS two'); // the connection stays usable
      c.close();
      return { ...failure(err), usable: after.sets[0][0].two === 2 };
    }
  },

  async print() {
    const c = await connect();
    const messages = [];
    c.on('infoMessage', (m) => messages.push({ number: m.number, message: m.message }));
    await exec(c, "PRINT N'Salut'");
    c.close();
    return { messages };
  },

  async use() {
    const c = await connect();
    const changes = [];
    c.on('databaseChange', (name) => changes.push(name));
    await exec(c, 'USE tds_db');
    const { sets } = await exec(c, 'SELECT count(*) AS n FROM produse');
    c.close();
    return { changes, rows: sets[0][0].n };
  },

  async transaction() {
    const c = await connect({ database: 'tds_db' });
    await callback((cb) => c.beginTransaction(cb, 'unu'));
    await exec(c, "INSERT INTO produse (id, nume) VALUES (1001, N'comis')");
    await callback((cb) => c.commitTransaction(cb));
    await callback((cb) => c.beginTransaction(cb, 'doi'));
    await exec(c, "INSERT INTO produse (id, nume) VALUES (1002, N'anulat')");
    await callback((cb) => c.rollbackTransaction(cb));
    c.close();
    const d = await connect({ database: 'tds_db' });
    const { sets } = await exec(d, 'SELECT id FROM produse WHERE id IN (1001, 1002) ORDER BY id');
    d.close();
    return { ids: sets[0].map((r) => r.id) };
  },

  async prepared() {
    const c = await connect({ database: 'tds_db' });
    const results = [];
    const r = new Request('SELECT id, nume FROM produse WHERE id = @id OR nume = @nume ORDER BY id',
      () => {});
    r.addParameter('id', TYPES.Int);
    r.addParameter('nume', TYPES.NVarChar);
    let rows = [];
    r.on('row', (cols) => rows.push(cols.map(value)));
    await new Promise((resolve, reject) => {
      r.on('prepared', resolve);
      r.on('error', reject);
      c.prepare(r);
    });
    for (const [id, nume] of [[1, 'x'], [0, 'mărar'], [2, 'șnur']]) {
      rows = [];
      await new Promise((resolve, reject) => {
        r.once('requestCompleted', resolve);
        r.once('error', reject);
        c.execute(r, { id, nume });
      });
      results.push(rows);
    }
    await new Promise((resolve) => { c.unprepare(r); setTimeout(resolve, 50); });
    c.close();
    return { results };
  },

  async procedure() {
    const c = await connect({ database: 'tds_db' });
    const outputs = {};
    let status = null;
    const r = new Request('p_dublu', () => {});
    r.addParameter('x', TYPES.Int, 21);
    r.addOutputParameter('y', TYPES.Int);
    r.on('returnValue', (name, value) => { outputs[name] = value; });
    r.on('doneProc', (rowCount, more, returnStatus) => { status = returnStatus; });
    await new Promise((resolve, reject) => {
      r.callback = (err) => (err ? reject(err) : resolve());
      c.callProcedure(r);
    });
    c.close();
    return { outputs, status };
  },

  async cancel() {
    const c = await connect();
    const started = Date.now();
    const long = 'DECLARE @i int SET @i = 0 WHILE @i < 300000000 SET @i = @i + 1 SELECT @i AS n';
    const outcome = await new Promise((resolve) => {
      const r = new Request(long, (err) => resolve(err ? failure(err) : { error: 0 }));
      c.execSql(r);
      setTimeout(() => c.cancel(), 300);
    });
    const after = await exec(c, 'SELECT 5 AS five');
    c.close();
    return { ...outcome, ms: Date.now() - started, usable: after.sets[0][0].five === 5 };
  },

  async manyRows() {
    const c = await connect();
    let count = 0, sum = 0;
    const r = new Request(
      'SET NOCOUNT ON CREATE TABLE #c (x int) DECLARE @i int SET @i = 1 ' +
      'WHILE @i <= 10000 BEGIN INSERT INTO #c VALUES (@i) SET @i = @i + 1 END ' +
      "SELECT x, N'rând' AS t FROM #c ORDER BY x", () => {});
    r.on('row', (cols) => { count++; sum += value(cols[0]); });
    await new Promise((resolve, reject) => {
      r.callback = (err) => (err ? reject(err) : resolve());
      c.execSql(r);
    });
    c.close();
    return { count, sum };
  },

  async diacritics() {
    const c = await connect({ database: 'tds_db' });
    const text = 'Țară: ăîâșț ĂÎÂȘȚ şţ';
    await exec(c, 'INSERT INTO produse (id, nume) VALUES (@id, @nume)',
      [['id', TYPES.Int, 2001], ['nume', TYPES.NVarChar, text]]);
    await exec(c, "INSERT INTO produse (id, nume) VALUES (2002, N'" + text + "')");
    const { sets } = await exec(c, 'SELECT nume FROM produse WHERE id IN (2001, 2002) ORDER BY id');
    const back = await exec(c, 'SELECT id FROM produse WHERE nume = @nume ORDER BY id',
      [['nume', TYPES.NVarChar, text]]);
    c.close();
    return { same: sets[0].map((r) => r.nume === text), found: back.sets[0].map((r) => r.id) };
  },

  async twoClients() {
    const [a, b] = await Promise.all([connect({ database: 'tds_db' }),
                                      connect({ database: 'tds_db' })]);
    const [x, y] = await Promise.all([
      exec(a, 'INSERT INTO produse (id, nume) VALUES (3001, N\'a\')'),
      exec(b, 'INSERT INTO produse (id, nume) VALUES (3002, N\'b\')'),
    ]);
    const seen = await Promise.all([
      exec(a, 'SELECT count(*) AS n FROM produse WHERE id IN (3001, 3002)'),
      exec(b, 'SELECT count(*) AS n FROM produse WHERE id IN (3001, 3002)'),
    ]);
    a.close();
    b.close();
    return { inserted: [x.rowCount, y.rowCount], seen: seen.map((s) => s.sets[0][0].n) };
  },

  // Clients doing short transactions at once, each a fixed number of rounds; a deadlock victim
  // (1205) rolls back and tries its round again.
  async load() {
    const clients = Number(env.LOAD_CLIENTS || 50), rounds = Number(env.LOAD_ROUNDS || 10);
    const errors = [];
    let retries = 0;
    const one = async (client) => {
      const c = await connect({ database: 'tds_db' });
      for (let round = 0; round < rounds; round++) {
        for (let attempt = 0; ; attempt++) {
          try {
            await callback((cb) => c.beginTransaction(cb));
            await exec(c, 'UPDATE conturi SET sold = sold + 1 WHERE id = @id',
              [['id', TYPES.Int, client % 5]]);
            await exec(c, 'INSERT INTO jurnal (client, runda) VALUES (@c, @r)',
              [['c', TYPES.Int, client], ['r', TYPES.Int, round]]);
            await callback((cb) => c.commitTransaction(cb));
            break;
          } catch (err) {
            const f = failure(err);
            try { await callback((cb) => c.rollbackTransaction(cb)); } catch (e) { /* none open */ }
            if (f.error === 1205 && attempt < 50) {
              retries++;
              await new Promise((r) => setTimeout(r, 5 + Math.random() * 20));
              continue;
            }
            errors.push(f);
            break;
          }
        }
      }
      c.close();
    };
    await Promise.all(Array.from({ length: clients }, (_, i) => one(i)));
    const c = await connect({ database: 'tds_db' });
    const { sets } = await exec(c,
      'SELECT (SELECT count(*) FROM jurnal) AS rows, (SELECT sum(sold) FROM conturi) AS total');
    c.close();
    return { errors: errors.slice(0, 5), errorCount: errors.length, retries,
             rows: Number(sets[0][0].rows), total: Number(sets[0][0].total),
             expected: clients * rounds };
  },

  // A client that goes away inside a transaction: its row is not kept and its locks go.
  async drop() {
    const c = await connect({ database: 'tds_db' });
    await callback((cb) => c.beginTransaction(cb));
    await exec(c, 'INSERT INTO jurnal (client, runda) VALUES (-1, -1)');
    c.socket.destroy();
    const d = await connect({ database: 'tds_db' });
    let inserted = 0, attempts = 0;
    for (; attempts < 50 && !inserted; attempts++) {
      try {
        inserted = (await exec(d, 'INSERT INTO jurnal (client, runda) VALUES (-1, -1)')).rowCount;
      } catch (err) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    const { sets } = await exec(d, 'SELECT count(*) AS n FROM jurnal WHERE client = -1');
    await exec(d, 'DELETE FROM jurnal WHERE client = -1');
    d.close();
    return { inserted, rows: Number(sets[0][0].n) };
  },
};

const name = process.argv[2];
if (!scenarios[name]) {
  console.log(JSON.stringify({ error: 'unknown scenario ' + name }));
  process.exit(2);
}
const watchdog = setTimeout(() => {
  console.log(JSON.stringify({ error: 'timeout' }));
  process.exit(3);
}, 60000);
scenarios[name]()
  .then((result) => console.log(JSON.stringify(result)))
  .catch((err) => console.log(JSON.stringify(failure(err))))
  .finally(() => { clearTimeout(watchdog); });
