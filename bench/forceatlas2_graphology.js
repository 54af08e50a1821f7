// Runs graphology's ForceAtlas2 (Barnes-Hut) on an edge list written by
// forceatlas2.R and writes the layout and the time of the iterations.
// usage: node forceatlas2_graphology.js <edges.csv> <start.csv> <epochs> <out.csv>
const fs = require('fs');
const path = require('path');
const modules = path.join(__dirname, 'node', 'node_modules');
const Graph = require(path.join(modules, 'graphology'));
const forceAtlas2 = require(path.join(modules, 'graphology-layout-forceatlas2'));

const [edgesFile, startFile, epochs, outFile] = process.argv.slice(2);
const start = fs.readFileSync(startFile, 'utf8').trim().split('\n').map(l => l.split(',').map(Number));
const graph = new Graph({type: 'undirected', multi: false});
start.forEach((p, i) => graph.addNode(String(i), {x: p[0], y: p[1]}));
for (const line of fs.readFileSync(edgesFile, 'utf8').trim().split('\n')) {
  const [a, b] = line.split(',');
  if (a !== b && !graph.hasEdge(a, b)) graph.addEdge(a, b, {weight: 1});
}
const t0 = process.hrtime.bigint();
forceAtlas2.assign(graph, {
  iterations: Number(epochs),
  settings: {barnesHutOptimize: true, barnesHutTheta: 0.85, scalingRatio: 2, gravity: 1}
});
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const out = [];
graph.forEachNode((node, attr) => { out[Number(node)] = attr.x + ',' + attr.y; });
fs.writeFileSync(outFile, out.join('\n') + '\n');
console.log(seconds);
