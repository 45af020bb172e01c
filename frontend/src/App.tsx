export function App() {
  return <div className="app">Nabrisk</div>;
}
