// Runs one SQL statement in an in-memory DuckDB and prints its rows as
// a JSON array on standard output: node query.cjs "SELECT ...".
const { DuckDBInstance } = require('@duckdb/node-api');

(async () => {
  const instance = await DuckDBInstance.create(':memory:');
  const connection = await instance.connect();
  const reader = await connection.runAndReadAll(process.argv[2]);
  process.stdout.write(JSON.stringify(reader.getRowObjectsJson()) + '\n');
})().catch((error) => {
  process.stderr.write(`query.cjs: ${error.message}\n`);
  process.exit(1);
});
